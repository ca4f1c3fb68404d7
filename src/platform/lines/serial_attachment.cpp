// The attachments of COM1..COM8: made from the MOSSGATE_COMn settings at
// start, moved by the emulated PC's device poller on every platform call and
// by the machine's one wait, which sleeps until a line is ready; pending
// output is written out when the process ends.
#include "platform/lines/serial_attachment.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/stop_request.h"
#include "platform/lines/descriptor_line.h"
#include "platform/lines/device_line.h"
#include "platform/lines/host_line.h"
#include "platform/lines/tcp_line.h"

namespace {

constexpr int kPortCount = kSerialLineCount;
// At the end, output still pending is given this long without progress.
constexpr int kFinalFlushTimeoutMs = 5000;

SerialAttachment* attachments[kPortCount] = {};
// The ports up to the last one attached: the poller, made at platform calls,
// looks at no more.
int ports_in_use = 0;
std::unique_ptr<HostLine> owned[kPortCount];
bool claimed[kPortCount] = {};
std::size_t wait_from[kPortCount] = {};  // each line's first descriptor in the wait

// The UART's side of a line the resident FOSSIL may claim.
class UartSide : public SerialAttachment {
 public:
  int index = 0;
  std::size_t Receive(std::uint8_t* buffer, std::size_t max) override {
    return claimed[index] ? 0 : Line()->Receive(buffer, max);
  }
  std::size_t ReceiveWaiting() override { return claimed[index] ? 0 : Line()->ReceiveWaiting(); }
  std::size_t Transmit(const std::uint8_t* data, std::size_t count) override {
    return Line()->Transmit(data, count);
  }
  bool CanTransmit() override { return Line()->CanTransmit(); }
  bool TransmitDrained() override { return Line()->TransmitDrained(); }
  ModemLines Lines() override { return Line()->Lines(); }
  void LookAtLine() override { Line()->LookAtLine(); }
  void SetOutputLines(bool dtr, bool rts) override {
    if (!claimed[index]) Line()->SetOutputLines(dtr, rts);
  }
  void SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) override {
    if (!claimed[index]) Line()->SetLineFormat(baud, data_bits, parity, stop_bits);
  }
  void SendBreak() override { Line()->SendBreak(); }
  void Poll() override { Line()->Poll(); }
  int WaitDescriptor() override { return Line()->WaitDescriptor(); }

 private:
  SerialAttachment* Line() const { return attachments[index]; }
};
UartSide uart_sides[kPortCount];
// A resident FOSSIL shares the lines with the UARTs.
bool fossil_resident = false;

HostLine* HostAttachment(int index) {
  return owned[index] && attachments[index] == owned[index].get() ? owned[index].get() : nullptr;
}

void FinishAttachments() {
  DrainSerialAttachments();
  for (int i = 0; i < kPortCount; ++i) {
    if (owned[i]) owned[i]->Close();
  }
}

}  // namespace

SerialAttachment* const* const kComLines = attachments;

void DrainSerialAttachments() {
  for (int i = 0; i < kPortCount; ++i) {
    if (owned[i]) owned[i]->FlushBlocking(kFinalFlushTimeoutMs);
  }
}

void PollSerialAttachments() {
  for (int i = 0; i < ports_in_use; ++i) {
    if (SerialAttachment* a = attachments[i]) a->Poll();
  }
}

std::int64_t PrepareSerialWait(std::vector<pollfd>& fds) {
  std::int64_t deadline = INT64_MAX;
  for (int i = 0; i < kPortCount; ++i) {
    wait_from[i] = fds.size();
    SerialAttachment* a = attachments[i];
    if (a == nullptr) continue;
    if (HostLine* host = HostAttachment(i)) {
      deadline = std::min(deadline, host->AddWaitDescriptors(fds));
      continue;
    }
    const int fd = a->WaitDescriptor();
    if (fd >= 0) fds.push_back({fd, short(POLLIN | (a->TransmitDrained() ? 0 : POLLOUT)), 0});
  }
  return deadline;
}

void FinishSerialWait(const pollfd* fds) {
  for (int i = 0; i < kPortCount; ++i) {
    if (HostLine* host = HostAttachment(i)) host->TakeWaitEvents(fds + wait_from[i]);
  }
}

SerialAttachment* ComAttachment(int index) {
  SerialAttachment* line = ComLine(index);
  if (line == nullptr || !fossil_resident) return line;
  uart_sides[index].index = index;
  return &uart_sides[index];
}

void ClaimComLine(int index, bool claim) {
  if (index >= 0 && index < kPortCount) claimed[index] = claim;
}

void SetComAttachment(int index, SerialAttachment* attachment) {
  if (index < 0 || index >= kPortCount) return;
  attachments[index] = attachment;
  claimed[index] = false;
  if (owned[index] && owned[index].get() != attachment) owned[index].reset();
  ports_in_use = 0;
  for (int i = 0; i < kPortCount; ++i)
    if (attachments[i] != nullptr) ports_in_use = i + 1;
}

void OpenSerialAttachments(const ComAttachmentSettings& settings, bool resident_fossil) {
  static bool started = false;
  if (!started) {
    started = true;
    // A caller who hangs up must not end the program: a write to a closed
    // line is a lost carrier, not a signal.
    signal(SIGPIPE, SIG_IGN);
    std::atexit(FinishAttachments);
  }
  fossil_resident = resident_fossil;
  for (int i = 0; i < kPortCount; ++i) {
    SetComAttachment(i, nullptr);
    const std::optional<AttachmentSetting>& setting = settings[static_cast<std::size_t>(i)];
    if (!setting) continue;
    const std::string name = "MOSSGATE_COM" + std::to_string(i + 1);
    switch (setting->type) {
      case AttachmentSetting::Type::kConnect:
      case AttachmentSetting::Type::kListen:
        owned[i] = OpenTcpLine(*setting, name);
        break;
      case AttachmentSetting::Type::kFd:
      case AttachmentSetting::Type::kStdio:
        owned[i] = OpenDescriptorLine(*setting, name);
        break;
      case AttachmentSetting::Type::kDevice:
        owned[i] = OpenDeviceLine(*setting, name);
        break;
    }
    // On connect: and listen: the door opens the telnet session, and its
    // output waits for the caller's answer; on fd: and stdio the BBS did.
    const bool opens_session = setting->type == AttachmentSetting::Type::kConnect ||
                               setting->type == AttachmentSetting::Type::kListen;
    if (setting->utf8) owned[i]->SpeakUtf8();
    if (setting->telnet) owned[i]->SpeakTelnet(opens_session);
    SetComAttachment(i, owned[i].get());
  }
}
