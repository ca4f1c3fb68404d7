// PLACEHOLDER: replaced by the real implementation.
#include "platform/dos_file.h"

std::uint8_t FileMode = kDefaultFileMode;
RecordFile::~RecordFile() {}
TextFile::~TextFile() {}
// Fails with 2, DOS's file not found, for every name and leaves the RecordFile as it was.
std::uint16_t OpenRecordFile(RecordFile&, std::string_view, std::uint16_t) { return 2; }
std::uint16_t CreateRecordFile(RecordFile&, std::string_view, std::uint16_t) { return 5; }
std::uint16_t ReadRecord(RecordFile&, void*) { return 103; }
std::uint16_t WriteRecord(RecordFile&, const void*) { return 103; }
std::uint16_t SeekRecord(RecordFile&, std::uint32_t) { return 103; }
// Sets at_end although the result is an error, so a loop that tests at_end alone stops instead of
// reading on.
std::uint16_t RecordFileAtEnd(RecordFile&, bool& at_end) { at_end = true; return 103; }
std::uint16_t CloseRecordFile(RecordFile&) { return 103; }
std::uint16_t OpenTextForInput(TextFile&, std::string_view) { return 2; }
std::uint16_t CreateTextForOutput(TextFile&, std::string_view) { return 5; }
// The field is left unwritten: a caller must check the result before using it.
std::uint16_t ReadTextField(TextFile&, std::size_t, CountedString&) { return 103; }
std::uint16_t WriteText(TextFile&, std::string_view) { return 103; }
std::uint16_t WriteTextLine(TextFile&, std::string_view) { return 103; }
std::uint16_t CloseTextFile(TextFile&) { return 103; }
std::uint16_t GetFileAttributes(std::string_view, std::uint8_t&) { return 2; }
