// SPDX-License-Identifier: MIT
// A scripted stand-in for the launcher's services: it plays the system the
// test describes and records every action the sequence takes, in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_services.h"
#include "platform/streams.h"

namespace kolt::test {

class FakeLauncherServices : public LauncherServices {
 public:
  // --- The script -----------------------------------------------------------
  bool another_instance = false;                 // a launcher runs already
  bool thirty_two_bit = true;                    // the probe's answer
  std::string module = "A:\\SETUP.EXE";          // own module file name
  std::optional<std::vector<std::uint8_t>> exe;  // own file; empty: cannot be opened
  std::set<std::string> files;                   // plain files that exist (DOS paths)
  // Start result by program (first word); a program without one starts when
  // it is in files and fails with 2 otherwise.
  std::map<std::string, std::uint16_t> start_results;
  std::int32_t clock_ms = 10 * 3600 * 1000;  // time of day
  std::int32_t clock_step_ms = 1;            // the clock moves this much per look

  // --- What happened ----------------------------------------------------------
  std::vector<std::string> log;  // "mkdir X", "box CAPTION|TEXT", "start X", "wait", ...
  int clock_reads = 0;           // looks at the time of day

  bool PreviousInstanceRunning() override { return another_instance; }
  ShortString ModuleFileName() override { return ShortString(module); }
  std::unique_ptr<TStream> OpenReadOnly(const ShortString& path) override {
    if (!exe || path.view() != module) return nullptr;
    return std::make_unique<TMemoryStream>(*exe);
  }
  std::unique_ptr<TStream> OpenOwnModule() override {
    if (!exe) return nullptr;
    return std::make_unique<TMemoryStream>(*exe);
  }
  void MessageBox(const ShortString& text, const ShortString& caption) override {
    log.push_back("box " + caption.str() + "|" + text.str());
  }
  bool Runs32BitPrograms() override { return thirty_two_bit; }
  bool FileExists(const ShortString& path) override { return files.count(path.str()) > 0; }
  std::uint16_t StartProgram(const ShortString& command_line, std::uint16_t show_mode) override {
    log.push_back("start " + command_line.str() + " show " + std::to_string(show_mode));
    std::string program = command_line.str().substr(0, command_line.view().find(' '));
    if (auto it = start_results.find(program); it != start_results.end()) return it->second;
    return files.count(program) > 0 ? 40 : 2;
  }
  void WaitForProgram(std::uint16_t handle) override {
    log.push_back("wait " + std::to_string(handle));
  }
  std::int32_t MillisecondsOfDay() override {
    ++clock_reads;
    std::int32_t now = clock_ms;
    Advance(clock_step_ms);
    return now;
  }
  void Sleep(std::int32_t milliseconds) override { Advance(milliseconds); }
  void CreateFolder(const ShortString& path) override { log.push_back("mkdir " + path.str()); }
  void ChangeFolder(const ShortString& path) override { log.push_back("chdir " + path.str()); }
  void DeleteFile(const ShortString& path) override {
    log.push_back("delete " + path.str());
    files.erase(path.str());
  }

  void Advance(std::int32_t ms) { clock_ms = (clock_ms + ms) % (86400 * 1000); }
};

}  // namespace kolt::test
