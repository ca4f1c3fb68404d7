// The published FOSSIL interface on INT 14h: function numbers, the bits of
// its status answers, the flow control bits, the line parameter baud codes
// and the driver information structure. The resident driver answers by
// these, and the port driver that calls it reads its answers by them.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kFossilVector = 0x14;
// AX after initialise when a FOSSIL answers.
inline constexpr std::uint16_t kFossilSignature = 0x1954;

// Functions (AH); DX holds the port number.
enum FossilFunction : std::uint8_t {
  kFossilSetParameters = 0x00,
  kFossilTransmitWait = 0x01,
  kFossilReceiveWait = 0x02,
  kFossilRequestStatus = 0x03,
  kFossilInitialise = 0x04,
  kFossilDeinitialise = 0x05,
  kFossilSetDtr = 0x06,
  kFossilPurgeOutput = 0x09,
  kFossilPurgeInput = 0x0A,
  kFossilTransmitNoWait = 0x0B,
  kFossilPeek = 0x0C,
  kFossilFlowControl = 0x0F,
  kFossilDriverInfo = 0x1B,
};

// Line status (AH of a status answer).
inline constexpr std::uint8_t kFossilStatusDataReady = 0x01;
inline constexpr std::uint8_t kFossilStatusRoomForOutput = 0x20;
inline constexpr std::uint8_t kFossilStatusOutputEmpty = 0x40;
inline constexpr std::uint8_t kFossilStatusTimeout = 0x80;
// A receive that could not complete answers timeout with these low bits all
// set, as a failed BIOS receive does; callers test the low bits.
inline constexpr std::uint8_t kFossilReceiveFailedBits = 0x07;
inline constexpr std::uint8_t kFossilStatusReceiveFailed =
    kFossilStatusTimeout | kFossilReceiveFailedBits;
// Modem status (AL of a status answer); bit 3 is always set.
inline constexpr std::uint8_t kFossilModemAlwaysSet = 0x08;
inline constexpr std::uint8_t kFossilModemCts = 0x10;
inline constexpr std::uint8_t kFossilModemDsr = 0x20;
inline constexpr std::uint8_t kFossilModemRi = 0x40;
inline constexpr std::uint8_t kFossilModemDcd = 0x80;

// AX of a peek with no byte waiting.
inline constexpr std::uint16_t kFossilPeekNothing = 0xFFFF;

// Flow control bits of function 0Fh (AL).
inline constexpr std::uint8_t kFossilFlowXonTransmit = 0x01;  // obey XON/XOFF from the remote
inline constexpr std::uint8_t kFossilFlowCtsRts = 0x02;
inline constexpr std::uint8_t kFossilFlowXonReceive = 0x08;  // send XOFF/XON for the input

// The line parameter byte (function 00h, and the driver information's baud
// field): baud code in bits 7-5, parity code in 4-3, two stop bits in 2,
// word length (5 to 8 data bits) in 1-0.
inline constexpr int kFossilBaudShift = 5;
inline constexpr int kFossilParityShift = 3;
inline constexpr std::uint8_t kFossilParityMask = 0x18;
inline constexpr std::uint8_t kFossilTwoStopBits = 0x04;
inline constexpr std::uint8_t kFossilWordLengthMask = 0x03;
// Parity codes: none, odd, none, even.
inline constexpr std::uint8_t kFossilParityOdd = 1;
inline constexpr std::uint8_t kFossilParityEven = 3;

// AL of function 06h.
inline constexpr std::uint8_t kFossilDtrOn = 0x01;

// Baud rates by the code in bits 7-5 of the line parameter byte.
inline constexpr std::uint32_t kFossilBaudByCode[8] = {19200, 38400, 300,  600,
                                                       1200,  2400,  4800, 9600};

// Driver information structure (function 1Bh): byte offsets of its fields,
// words low byte first.
enum FossilInfoField : std::uint16_t {
  kFossilInfoStructSize = 0,  // word
  kFossilInfoRevision = 2,
  kFossilInfoDriverRevision = 3,
  kFossilInfoIdentOffset = 4,  // far pointer to the ident string
  kFossilInfoIdentSegment = 6,
  kFossilInfoInputSize = 8,  // words
  kFossilInfoInputFree = 10,
  kFossilInfoOutputSize = 12,
  kFossilInfoOutputFree = 14,
  kFossilInfoScreenWidth = 16,
  kFossilInfoScreenHeight = 17,
  kFossilInfoBaud = 18,  // the line parameter byte
};
inline constexpr std::uint16_t kFossilInfoLength = 19;
