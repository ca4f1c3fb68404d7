// Telnet (RFC 854) between a caller's host line and the emulated port: data
// bytes in and out, IAC doubling, the option negotiation the door takes part
// in, and the CR NUL / CR LF rules of a side that is not in binary mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint8_t kTelnetIac = 255;
constexpr std::uint8_t kTelnetDont = 254;
constexpr std::uint8_t kTelnetDo = 253;
constexpr std::uint8_t kTelnetWont = 252;
constexpr std::uint8_t kTelnetWill = 251;
constexpr std::uint8_t kTelnetSb = 250;
constexpr std::uint8_t kTelnetSe = 240;
constexpr std::uint8_t kTelnetBinary = 0;
constexpr std::uint8_t kTelnetEcho = 1;
constexpr std::uint8_t kTelnetSga = 3;

class TelnetCodec {
 public:
  // What the door offers when the line opens: WILL BINARY, DO BINARY,
  // WILL SGA, DO SGA, WILL ECHO.
  static constexpr std::size_t kOfferSize = 15;
  // The most one data byte becomes on the way out (NUL after a pending CR, IAC IAC).
  static constexpr std::size_t kMaxEncodedPerByte = 3;
  // A subnegotiation longer than this is taken as ended: a stray IAC SB in
  // the caller's bytes cannot swallow everything after it.
  static constexpr std::size_t kMaxSubnegotiation = 1024;
  // Every answer to the caller is one command of this size (IAC, verb, option).
  static constexpr std::size_t kReplySize = 3;

  // Writes the offer to out (kOfferSize bytes) and notes the requests as pending.
  std::size_t Offer(std::uint8_t* out);

  // What the caller has not answered of the offer counts as agreed from now
  // on: a raw client, or one already in these modes, takes every byte as data.
  void TakePendingAsAgreed();

  // Bytes from the caller: their data to `data` (never more bytes than came
  // in), answers to the caller's requests appended to `replies`. Returns the
  // number of data bytes.
  std::size_t Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* data,
                     std::vector<std::uint8_t>& replies);

  // Bytes from the door as they go to the caller, into out of `room` bytes.
  // A byte is taken only when its whole encoding fits. Returns the number of
  // bytes taken; `written` is what was written to out.
  std::size_t Encode(const std::uint8_t* data, std::size_t n, std::uint8_t* out, std::size_t room,
                     std::size_t& written);
  // A CR that waits to see whether LF follows goes out as CR NUL now (before
  // a command is put in the stream, and at the end). Writes 0 or 1 byte.
  std::size_t Settle(std::uint8_t* out);

  // Our side sends binary (the caller said DO BINARY); the caller's side
  // sends binary (it said WILL BINARY).
  bool LocalBinary() const { return local_[kTelnetBinary].enabled; }
  bool RemoteBinary() const { return remote_[kTelnetBinary].enabled; }
  // The caller has answered the door's WILL BINARY (or asked itself): it is
  // settled how the caller reads CR in the door's bytes.
  bool LocalBinarySettled() const { return !local_[kTelnetBinary].pending; }
  bool LocalEnabled(std::uint8_t option) const { return local_[option].enabled; }
  bool RemoteEnabled(std::uint8_t option) const { return remote_[option].enabled; }

  enum class State : std::uint8_t { kData, kCr, kIac, kWill, kWont, kDo, kDont, kSb, kSbIac };

 private:
  struct OptionState {
    bool enabled = false;
    bool pending = false;  // we asked and wait for the answer
  };
  void Negotiate(State verb, std::uint8_t option, std::vector<std::uint8_t>& replies);

  State state_ = State::kData;
  std::size_t subnegotiation_length_ = 0;
  bool cr_pending_ = false;  // a CR went out, the next byte decides CR LF or CR NUL
  std::array<OptionState, 256> local_{};
  std::array<OptionState, 256> remote_{};
};
