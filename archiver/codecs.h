// SPDX-License-Identifier: MIT
// The codecs the frame can run, by method. Each reads only through the
// frame's GetByte and writes only through its PutByte; each owns its working
// blocks for the length of one call and releases them on every path.
//
// Decoders never validate beyond what keeps them inside their arrays: damage
// shows in the checksum, or as ELZHBadDecodeTable for a bad LH5 table, or as
// EDataUnderrun when a decoder needs more input than the entry holds.
#pragma once

#include <cstdint>

#include "codec_frame.h"

namespace kolt {

// Run-length: decodes/encodes the whole input (expected size unused).
void RleDecode(CodecFrame& frame);
void RleEncode(CodecFrame& frame);
// LZH: decodes until expected_size bytes are out (a last match may add up to
// 59 more); the encoder reads until the input is exhausted.
void LzhDecode(CodecFrame& frame, std::int32_t expected_size);
void LzhEncode(CodecFrame& frame);
// LH5: as LZH (a last match may add up to 255 more); ELZHBadDecodeTable.
void Lh5Decode(CodecFrame& frame, std::int32_t expected_size);
void Lh5Encode(CodecFrame& frame);

// Runs the decoder of a method; false (and nothing done) for a method that
// has none. EDataUnderrun when the input runs out before expected_size
// bytes are out (run-length data included).
bool RunDecoder(CodecFrame& frame, std::uint8_t method, std::int32_t expected_size);
// Runs the encoder of a method; false for a method that has none. Defined
// in codec_encoders.cpp (library kolt_encoder_dispatch, which every program
// that links the component gets); a program that only expands may define
// a stand-in without encoders in an object of its own and carry none.
bool RunEncoder(CodecFrame& frame, std::uint8_t method);

}  // namespace kolt
