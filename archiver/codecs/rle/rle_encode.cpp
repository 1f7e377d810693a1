// SPDX-License-Identifier: MIT
// Run-length encoder. A run of 3..255 equal bytes X (other than the marker)
// becomes X 0x94 n; marker bytes are escaped as 0x94 0x00 and never counted
// as runs. State is local to the call: one call is one run of the frame.
#include "archiver/codecs/codecs.h"

namespace kolt {
namespace {

constexpr std::uint8_t kRleMarker = 0x94;

// Count 0 escapes a marker; 1 or 2 repeats the byte Count - 1 times (the
// first byte of the run went out when it was taken).
void EmitRun(CodecFrame& frame, std::int16_t count, std::uint8_t value) {
  if (count > 2 || count == 0) {
    frame.PutByte(kRleMarker);
    frame.PutByte(static_cast<std::uint8_t>(count));
  } else {
    for (std::int16_t i = 1; i < count; ++i) frame.PutByte(value);
  }
}

}  // namespace

void RleEncode(CodecFrame& frame) {
  std::uint8_t prev = 0;  // the input byte taken last
  std::int16_t run = 0;   // length of the run being counted
  bool in_run = false;    // a run is being counted
  bool first = true;      // no byte taken yet, so prev means nothing
  for (;;) {
    std::uint8_t a = frame.GetByte();
    if (frame.InputExhausted()) {
      if (in_run) EmitRun(frame, run, prev);
      return;
    }
    if (in_run) {
      if (a == prev && run < 255) {
        ++run;
      } else {
        EmitRun(frame, run, prev);
        prev = a;
        if (a == kRleMarker) {
          EmitRun(frame, 0, a);
        } else {
          frame.PutByte(a);
        }
        in_run = false;
      }
    } else {
      if (a == kRleMarker) {
        EmitRun(frame, 0, a);
      } else if (a == prev && !first) {
        run = 2;
        in_run = true;
      } else {
        frame.PutByte(a);
      }
      prev = a;
    }
    first = false;
  }
}

}  // namespace kolt
