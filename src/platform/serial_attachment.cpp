// PLACEHOLDER: replaced by the real implementation.
#include "platform/serial_attachment.h"

namespace {
// One borrowed pointer per port, by zero-based index; an index outside 0 to 7 reads as nullptr and
// is ignored on writing.
SerialAttachment* attachments[8] = {};
}

SerialAttachment* ComAttachment(int index) {
  return index >= 0 && index < 8 ? attachments[index] : nullptr;
}
void SetComAttachment(int index, SerialAttachment* attachment) {
  if (index >= 0 && index < 8) attachments[index] = attachment;
}

#include "platform/devices.h"

void OpenSerialAttachments() {}
