// A serial attachment for in-process port tests: the test plays the remote
// side, decides how much the host takes and what the modem lines show.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/lines/serial_attachment.h"

namespace port_test {

class FakeAttachment : public SerialAttachment {
 public:
  std::deque<std::uint8_t> from_remote;  // bytes the caller sent, not yet taken
  std::string to_remote;                 // bytes handed to the host
  std::size_t room = SIZE_MAX;           // bytes the host takes before it is full
  ModemLines lines{true, true, true, false};
  bool dtr = false, rts = false;
  int output_line_calls = 0;
  std::uint32_t baud = 0;
  int data_bits = 0, stop_bits = 0;
  char parity = 0;
  // Carrier drops once this many CR LF pairs were sent (0: never).
  int hang_up_after_lines = 0;

  void Send(const std::string& bytes) {
    from_remote.insert(from_remote.end(), bytes.begin(), bytes.end());
  }

  std::size_t Receive(std::uint8_t* buffer, std::size_t max) override {
    std::size_t n = 0;
    while (n < max && !from_remote.empty()) {
      buffer[n++] = from_remote.front();
      from_remote.pop_front();
    }
    return n;
  }
  std::size_t ReceiveWaiting() override { return from_remote.size(); }
  std::size_t Transmit(const std::uint8_t* data, std::size_t count) override {
    std::size_t n = 0;
    for (; n < count && room > 0; ++n, --room) {
      to_remote.push_back(static_cast<char>(data[n]));
      if (hang_up_after_lines > 0 && to_remote.size() >= 2 &&
          to_remote.compare(to_remote.size() - 2, 2, "\r\n") == 0 && --hang_up_after_lines == 0) {
        lines.dcd = lines.dsr = false;
      }
    }
    return n;
  }
  bool CanTransmit() override { return room > 0; }
  bool TransmitDrained() override { return true; }
  ModemLines Lines() override {
    ModemLines l = lines;
    l.cts = l.cts && room > 0;
    return l;
  }
  void SetOutputLines(bool d, bool r) override {
    dtr = d;
    rts = r;
    ++output_line_calls;
  }
  void SetLineFormat(std::uint32_t b, int d, char p, int s) override {
    baud = b;
    data_bits = d;
    parity = p;
    stop_bits = s;
  }
  void SendBreak() override {}
  void Poll() override {}
  int WaitDescriptor() override { return -1; }
};

}  // namespace port_test
