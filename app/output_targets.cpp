// The option check's look at the outputs: each name followed to what it names, refused
// there and then when it cannot be written (a folder, a socket, a read-only file, a missing
// folder, a name too long, a folder that takes no files such as /proc), and no two outputs
// allowed onto one file however it is spelt.
#include <string>
#include <utility>
#include <vector>

#include "app/options.h"
#include "common/quote.h"
#include "platform/output_file.h"

namespace app {

std::string check_output_paths(const Options& options) {
  struct Output {
    const char* option;
    const std::string* name;
    bool streams;  // text outputs may also go to standard output, a FIFO or a device
  };
  std::vector<Output> outputs;
  for (const auto& dump : options.dumps) outputs.push_back({"--screen-dump", &dump.path, true});
  if (!options.trace_path.empty()) outputs.push_back({"--trace", &options.trace_path, true});
  if (!options.plot_path.empty()) outputs.push_back({"--plot", &options.plot_path, true});
  if (!options.export_path.empty()) outputs.push_back({"--export", &options.export_path, false});
  if (!options.midi_path.empty()) outputs.push_back({"--export", &options.midi_path, false});
  if (!options.tune_path.empty()) outputs.push_back({"--export", &options.tune_path, true});

  std::vector<std::pair<const Output*, platform::OutputPlace>> places;
  for (const Output& output : outputs) {
    platform::FoundPlace found = platform::find_output_place(*output.name, output.streams);
    if (!found.place) return std::string(output.option) + ": " + found.problem;
    if (const std::string problem = platform::creation_problem(*found.place); !problem.empty()) {
      return std::string(output.option) + ": " + problem;
    }
    for (const auto& [other, place] : places) {
      if (platform::same_place(place, *found.place)) {
        const std::string which = std::string(" (") + other->option + " and " + output.option + ")";
        if (*other->name == *output.name) {
          return std::string(output.option) + ": " + common::quote_for_message(*output.name) +
                 " is named for two outputs" + which;
        }
        return std::string(output.option) + ": " + common::quote_for_message(*other->name) + " and " +
               common::quote_for_message(*output.name) + " are one file, named for two outputs" + which;
      }
    }
    places.emplace_back(&output, std::move(*found.place));
  }
  return {};
}

}  // namespace app
