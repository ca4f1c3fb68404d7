// A host serial attachment for the UART tests: bytes the remote side sends
// wait in a queue, bytes the UART transmits collect in a string, and the
// modem lines and the host's readiness are set by the test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "platform/lines/serial_attachment.h"

class UartTestLine : public SerialAttachment {
 public:
  std::deque<std::uint8_t> incoming;
  std::string sent;
  bool can_transmit = true;
  // Bytes the host takes before it stops taking any (a peer that stalls).
  std::size_t accept_budget = std::numeric_limits<std::size_t>::max();
  ModemLines lines{true, true, true, false};  // CTS, DSR, DCD up; RI down
  bool dtr = false, rts = false;
  int output_line_changes = 0;
  int breaks = 0;
  std::uint32_t baud = 0;
  int data_bits = 0, stop_bits = 0;
  char parity = '?';

  void Send(const std::string& bytes) {
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
  }

  std::size_t Receive(std::uint8_t* buffer, std::size_t max) override {
    const std::size_t n = std::min(max, incoming.size());
    for (std::size_t i = 0; i < n; ++i) {
      buffer[i] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  std::size_t ReceiveWaiting() override { return incoming.size(); }
  std::size_t Transmit(const std::uint8_t* data, std::size_t count) override {
    const std::size_t n = std::min(count, accept_budget);
    if (accept_budget != std::numeric_limits<std::size_t>::max()) accept_budget -= n;
    sent.append(reinterpret_cast<const char*>(data), n);
    return n;
  }
  bool CanTransmit() override { return can_transmit && accept_budget > 0; }
  bool TransmitDrained() override { return true; }
  ModemLines Lines() override { return lines; }
  void SetOutputLines(bool new_dtr, bool new_rts) override {
    dtr = new_dtr;
    rts = new_rts;
    ++output_line_changes;
  }
  void SetLineFormat(std::uint32_t new_baud, int new_data_bits, char new_parity,
                     int new_stop_bits) override {
    baud = new_baud;
    data_bits = new_data_bits;
    parity = new_parity;
    stop_bits = new_stop_bits;
  }
  void SendBreak() override { ++breaks; }
  void Poll() override {}
  int WaitDescriptor() override { return -1; }
};
