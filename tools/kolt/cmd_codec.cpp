// kolt encode / kolt decode: one method's raw stream through the codec
// frame, so streams can be compared with other tools.
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "archiver/archiver.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/commands.h"

namespace kolt::cli {
namespace {

struct CodecArgs {
  std::string method;
  std::string input;   // empty or "-": standard input
  std::string output;  // empty or "-": standard output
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

// The whole input: a file is read where it lies, standard input is taken
// into memory first because the frame needs its size up front.
struct Input {
  std::unique_ptr<TStream> stream;
  std::int64_t size = 0;
};

Input OpenInput(const std::string& name) {
  Input in;
  if (name.empty() || name == "-") {
    auto mem = std::make_unique<TMemoryStream>();
    TDescriptorStream stdin_stream(0);
    std::uint8_t buf[65536];
    for (;;) {
      std::int64_t n = stdin_stream.Read(buf, sizeof buf);
      if (n <= 0) break;
      mem->Write(buf, n);
    }
    mem->SetPosition(0);
    in.size = mem->Size();
    in.stream = std::move(mem);
  } else {
    auto file = std::make_unique<TFileStream>(name, TFileStream::Mode::kOpenRead, true);
    in.size = file->Size();
    in.stream = std::move(file);
  }
  if (in.size > 2147483647) throw UsageError("input is larger than 2,147,483,647 bytes");
  return in;
}

int RunCodecCommand(const CodecArgs& args, bool expanding) {
  std::uint8_t method = CodecMethod(args.method);
  if (expanding && (args.size < 0 || args.size > 2147483647)) {
    throw UsageError("--size must be 0 to 2147483647");
  }
  Input in = OpenInput(args.input);
  TArchiver coder;
  if (!expanding) {
    // A raw stream is wanted even when it grows (all 0x94 doubles under
    // RLE), so the budget allows twice the input.
    std::int64_t budget = std::min<std::int64_t>(2 * in.size + 64, 2147483647);
    coder.OutputMargin = static_cast<std::int32_t>(in.size - budget);
  }
  std::uint32_t checksum = 0;
  auto count = static_cast<std::int32_t>(in.size);
  auto expected = static_cast<std::int32_t>(expanding ? args.size : 0);
  if (args.output.empty() || args.output == "-") {
    TDescriptorStream out(1);
    coder.RunCodec(out, *in.stream, count, expected, method, checksum, expanding, false);
  } else {
    AtomicOutput out(args.output, /*streams_ok=*/true);
    coder.RunCodec(out.stream(), *in.stream, count, expected, method, checksum, expanding, false);
    out.Commit();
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
