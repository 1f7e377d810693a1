// SPDX-License-Identifier: MIT
// kolt encode / kolt decode: one method's raw stream through the codec
// frame, so streams can be compared with other tools.
#include <algorithm>
#include <memory>

#include "archiver/archiver.h"
#include "platform/host_file.h"
#include "tools/kolt/buffered_output.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"
#include "tools/kolt/standard_streams.h"

namespace kolt::cli {
namespace {

struct CodecArgs {
  std::string method;
  std::string level = "exact";  // encode only
  std::string input;            // empty or "-": standard input
  std::string output;           // empty or "-": standard output
  std::int64_t size = -1;
};

std::uint8_t CodecMethod(const std::string& name) {
  std::string m;
  for (char c : name) m += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (m == "rle") return kMethodRle;
  if (m == "lzh") return kMethodLzh;
  if (m == "lh5") return kMethodLh5;
  throw UsageError("unknown method \"" + name + "\" (rle, lzh or lh5)");
}

constexpr std::int64_t kMaxLongint = 2147483647;

// Input that is not a regular file (standard input, a pipe) streams through
// the frame in its 8192-byte chunks, so memory stays the same whatever
// comes. The frame takes at most the largest Longint; once that much has
// arrived, one more byte means the input is too large, and it is refused
// there and then rather than cut short silently.
class StreamedInput : public TStream {
 public:
  explicit StreamedInput(std::unique_ptr<TStream> base) : base_(std::move(base)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    std::int64_t n = base_->Read(buffer, count);
    if (n > 0) taken_ += n;
    std::uint8_t probe;
    if (n > 0 && taken_ >= kMaxLongint && base_->Read(&probe, 1) > 0) {
      throw UsageError("input is larger than 2,147,483,647 bytes, the most one stream may hold");
    }
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    return offset == 0 && origin == SeekOrigin::kCurrent ? taken_ : -1;
  }

 private:
  std::unique_ptr<TStream> base_;  // standard input or an opened file
  std::int64_t taken_ = 0;         // bytes handed on so far
};

struct Input {
  std::unique_ptr<TStream> stream;
  std::int64_t size = -1;  // -1: not known before it has all arrived
};

Input OpenInput(const std::string& name) {
  Input in;
  if (name.empty() || name == "-") {
    in.stream = std::make_unique<StreamedInput>(std::make_unique<TDescriptorStream>(0));
    return in;
  }
  // Opened here rather than as a TFileStream, which takes regular files
  // only: a named pipe (a shell's <(...)) streams like standard input.
  HostInput host = OpenHostForReading(name, HostReadMode::kFileOrStream);
  if (host.kind == HostInput::Kind::kFolder) {
    throw EFOpenError("Cannot open file \"" + name + "\": it is a folder");
  }
  std::unique_ptr<HostFile> file = std::move(host.file);
  if (host.kind == HostInput::Kind::kStream) {
    in.stream = std::make_unique<StreamedInput>(std::move(file));
    return in;
  }
  in.size = file->Size();
  if (in.size > kMaxLongint) throw UsageError("input is larger than 2,147,483,647 bytes");
  in.stream = std::move(file);
  return in;
}

int RunCodecCommand(const CodecArgs& args, bool expanding) {
  std::uint8_t method = CodecMethod(args.method);
  const api::Lh5Level level = Lh5LevelArg(args.level);
  if (expanding && (args.size < 0 || args.size > 2147483647)) {
    throw UsageError("--size must be 0 to 2147483647");
  }
  Input in = OpenInput(args.input);
  TArchiver coder;
  // A streamed input is given the most the frame takes; it ends earlier.
  const std::int64_t count64 = in.size >= 0 ? in.size : kMaxLongint;
  if (!expanding) {
    // A raw stream is wanted even when it grows (all 0x94 doubles under
    // RLE), so the budget allows twice the input.
    std::int64_t budget = std::min<std::int64_t>(2 * count64 + 64, kMaxLongint);
    coder.OutputMargin = static_cast<std::int32_t>(count64 - budget);
  }
  std::uint32_t checksum = 0;
  auto count = static_cast<std::int32_t>(count64);
  auto expected = static_cast<std::int32_t>(expanding ? args.size : 0);
  try {
    if (args.output.empty() || args.output == "-") {
      StandardOutput out;
      BufferedOutput buffered(out);
      coder.RunCodec(buffered, *in.stream, count, expected, method, checksum, expanding, false,
                     level);
      buffered.Flush();
    } else {
      AtomicOutput out(args.output, /*streams_ok=*/true);
      BufferedOutput buffered(out.stream());
      coder.RunCodec(buffered, *in.stream, count, expected, method, checksum, expanding, false,
                     level);
      buffered.Flush();
      out.Commit();
    }
  } catch (const EUnableToCompress&) {
    throw Exception(
        "Could not compress data: the coded stream would be larger than "
        "2,147,483,647 bytes");
  }
  return kExitOk;
}

void AddOne(CLI::App& app, int* status, bool expanding) {
  auto args = std::make_shared<CodecArgs>();
  CLI::App* sub = app.add_subcommand(
      expanding ? "decode" : "encode",
      expanding ? "Decode one method's raw stream (no archive around it)"
                : "Encode data as one method's raw stream (no archive around it)");
  sub->add_option("-m,--method", args->method, "rle, lzh or lh5")->required();
  if (expanding) {
    sub->add_option("--size", args->size, "number of bytes the stream decodes to")->required();
  } else {
    sub->add_option("--level", args->level, kLevelHelp)->capture_default_str();
  }
  sub->add_option("-o,--output", args->output, "output file (default: standard output)");
  sub->add_option("input", args->input, "input file (default: standard input)");
  sub->callback([args, status, expanding] {
    *status = Guarded(args->input.empty() ? std::string("stdin") : args->input,
                      [&] { return RunCodecCommand(*args, expanding); });
  });
}

}  // namespace

void AddCodecCommands(CLI::App& app, int* status) {
  AddOne(app, status, false);
  AddOne(app, status, true);
}

}  // namespace kolt::cli
