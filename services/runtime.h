// One program run: all service state records, and the frame that runs a program's main
// procedure between the start actions and the end actions.
#pragma once

#include <functional>
#include <string_view>

#include "platform/host.h"
#include "services/data_list.h"
#include "services/keyboard.h"
#include "services/music.h"
#include "services/program_end.h"
#include "services/screen.h"
#include "services/tone_queue.h"

namespace services {

/// The services a program uses, each one state record.
struct Runtime {
  Runtime(platform::Host& host, bool keyboard_watch, DataList data);

  Screen screen;
  Keyboard keyboard;
  ToneQueue tones;
  MusicPlayer music;
  DataList data;
};

/// What a program binary is: its module name, whether it installs the keyboard watch
/// (the waltz players do), its DataList and its main procedure.
struct Program {
  std::string_view module_name;  // eight letters, e.g. "KESTRUNE"
  bool keyboard_watch = false;
  std::function<DataList()> data;
  std::function<void(Runtime&)> main;
};

/// Runs `program` on `host`: start actions, the main procedure, then the end actions on
/// every way out (sound stopped, error report and closing prompt after a run-time error,
/// cursor shown again). Returns the exit status (see exit_status).
int run_program(platform::Host& host, const Program& program);

}  // namespace services
