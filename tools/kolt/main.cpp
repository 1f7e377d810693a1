// SPDX-License-Identifier: MIT
// kolt: create, inspect and expand archives; raw codec streams; message
// tables and installation media.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kolt/version.h"
#include "platform/console.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/command_line.h"
#include "tools/kolt/commands.h"

namespace {

// The subcommands, a family to a function that registers them, in the order
// `kolt --help` lists them. A new subcommand is a name in its family's row
// (or a row of its own).
struct Family {
  std::string_view names[3];
  void (*add)(CLI::App& app, int* status);
  bool Names(std::string_view name) const {
    for (std::string_view n : names) {
      if (!n.empty() && n == name) return true;
    }
    return false;
  }
};

constexpr Family kFamilies[] = {
    {{"create"}, kolt::cli::AddCreateCommand},
    {{"list", "test", "cat"}, kolt::cli::AddReaderCommands},
    {{"extract"}, kolt::cli::AddExtractCommand},
    {{"add", "delete"}, kolt::cli::AddModifyCommands},
    {{"encode", "decode"}, kolt::cli::AddCodecCommands},
    {{"msgtable"}, kolt::cli::AddMsgtableCommands},
    {{"mkdisk"}, kolt::cli::AddMkdiskCommand},
    {{"recover"}, kolt::cli::AddRecoverCommand},
#if KOLT_HAVE_CONVERT
    {{"convert"}, kolt::cli::AddConvertCommand},
#endif
};

constexpr const char kVersionText[] = "kolt " KOLT_VERSION_STRING "\n";

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away is a failed write (status 3), not a kill.
  kolt::FailWritesToClosedPipes();
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // The parser's version text, without building the parser and throwing
    // through it: most of a start that does nothing else. Under the
    // session, as the parser's: its line ends in LF on Windows too.
    {
      kolt::ConsoleSession console;
      std::fputs(kVersionText, stdout);
    }
    return kolt::cli::FinishStandardOutput(kolt::cli::kExitOk);
  }
  CLI::App app{
      "kolt - archives for the setup launcher\n\n"
      "Exit status: 0 success, 1 other failure, 2 usage, 3 file I/O,\n"
      "4 damaged data or bad checksum, 5 missing or wrong key.\n"
      "Keys come from KOLT_KEY or --key-file, never from the command line.",
      "kolt"};
  app.require_subcommand(1);
  // As every other message: "kolt: " first (set before the subcommands,
  // which take it over when they are made).
  app.failure_message([](const CLI::App* from, const CLI::Error& e) {
    return "kolt: " + kolt::cli::ParseFailureText(*from, e);
  });
  app.set_version_flag("--version", std::string(kVersionText, std::strlen(kVersionText) - 1));
  int status = kolt::cli::kExitOk;
  const std::string_view first = argc > 1 ? argv[1] : "";
  const Family* named = nullptr;
  for (const Family& f : kFamilies) {
    if (f.Names(first)) named = &f;
  }
  if (!first.empty() && first[0] != '-' && named == nullptr) {
    kolt::cli::Print(stderr, "kolt: unknown subcommand \"%s\" (kolt --help lists them)\n",
                     kolt::cli::Printable(argv[1]).c_str());
    return kolt::cli::kExitUsage;
  }
  // A run builds the one family it names; the top's --help and the
  // parser's errors above a subcommand list them all.
  if (named != nullptr) {
    named->add(app, &status);
  } else {
    for (const Family& f : kFamilies) f.add(app, &status);
  }
  kolt::cli::KeepValuesAsTyped(app);
  try {
    // UTF-8 arguments and a console that shows UTF-8 text and the bar,
    // set back as it was when the run ends.
    kolt::ConsoleSession console;
    app.parse(kolt::cli::ParserArguments(kolt::HostArguments(argc, argv)));
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too: their text must have gone out.
    int code = app.exit(e);
    return code == 0 ? kolt::cli::FinishStandardOutput(code) : kolt::cli::kExitUsage;
  }
  return kolt::cli::FinishStandardOutput(status);
}
