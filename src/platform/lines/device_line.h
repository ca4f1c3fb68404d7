// A host serial device (or a pseudo-terminal standing in for one) through
// termios: speed and format, DTR and RTS out, CTS, DSR, DCD and RI in, break.
// Its modem lines move by themselves, so it keeps no change count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/lines/host_line.h"

class DeviceLine final : public HostLine {
 public:
  explicit DeviceLine(int fd);
  ModemLines Lines() override;
  void SetOutputLines(bool dtr, bool rts) override;
  void SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) override;
  void SendBreak() override;

 private:
  // Modem lines change without an event: a waiting program looks at them
  // this often.
  static constexpr std::int64_t kModemLinesLook = 500'000;
  std::int64_t WaitDeadline() override;
  bool has_modem_lines_ = false;  // a pseudo-terminal has none
  int output_lines_ = -1;         // TIOCM_DTR | TIOCM_RTS as last set, -1 unknown
  ModemLines cached_lines_{};
  std::int64_t lines_read_at_ = INT64_MIN / 4;
  std::uint32_t baud_ = 0;
  int data_bits_ = 0;
  char parity_ = 0;
  int stop_bits_ = 0;
};

// A device that cannot be opened is noted on standard error under the
// variable's name and answers a line without carrier.
std::unique_ptr<HostLine> OpenDeviceLine(const AttachmentSetting& setting, const std::string& name);
