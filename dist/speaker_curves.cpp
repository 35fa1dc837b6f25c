// Draws and tabulates the speaker models from the models themselves, at build time:
//   speaker_curves svg FILE   the curves (the prototype and the design at 44.1 kHz) as SVG
//   speaker_curves manual     the models' stages and curve as mdoc, for speaker-music.7
//   speaker_curves markdown   the same as a Markdown table, for docs/sound.md
// The documents carry the text these print; a test holds them to it.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/transducer.h"

using namespace platform::audio;

namespace {

// The ends of the two axes; the frequency axis is logarithmic and spans three decades.
constexpr double low_hz = 20.0;
constexpr double high_hz = 20'000.0;
constexpr double top_db = 15.0;
constexpr double bottom_db = -75.0;
// Picture size and margins in SVG units. They leave a plot 720 - 60 - 20 = 640 wide and 400 - 30 -
// 50 = 320 high.
constexpr int width = 720;
constexpr int height = 400;
constexpr int left = 60;
constexpr int right = 20;
constexpr int top = 30;
constexpr int bottom = 50;

// The frequencies the tables give the curve at.
constexpr double table_hz[] = {50, 100, 200, 300, 500, 700, 1000, 1500, 2000, 3000, 4000, 5000, 8000, 12000, 16000};

// The order counts: svg() picks a colour by position in this array, so a further model needs a
// further colour, and manual() writes its cone and piezo columns by hand.
const Transducer shaped_models[] = {Transducer::cone, Transducer::piezo};

// Equal ratios take equal widths: 200 Hz is one decade of three above 20 Hz, so it lies at 60 +
// 640 / 3 = 273.3.
double x_of(double hz) {
  return left + (width - left - right) * std::log10(hz / low_hz) / std::log10(high_hz / low_hz);
}

// SVG counts y downwards, so the top level gets the smallest y: 0 dB lies at 30 + 320 * 15 / 90 =
// 83.3. Levels outside the picture are held at its edge.
double y_of(double db) {
  const double clipped = std::fmax(bottom_db, std::fmin(top_db, db));
  return top + (height - top - bottom) * (top_db - clipped) / (top_db - bottom_db);
}

// A magnitude of 1 is 0 dB and 10 is +20 dB; 0 gives minus infinity, which y_of holds at the
// bottom edge.
double db(double magnitude) { return 20.0 * std::log10(magnitude); }

// A level to a tenth of a dB, never "-0.0".
std::string db_text(double level) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", level);
  const std::string t = text;
  // Compared after rounding, so that -0.04, printed as "-0.0", loses its sign too.
  return t == "+0.0" || t == "-0.0" ? "0.0" : t;
}

// `format` must take exactly one double; integer arguments are converted on the way in, so left
// prints as "60.0".
std::string number(double v, const char* format = "%.1f") {
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::string stage_text(const AnalogStage& s) {
  switch (s.kind) {
    case AnalogStage::Kind::high_pass_1:
      return "first-order high-pass at " + number(s.hz, "%.0f") + " Hz";
    case AnalogStage::Kind::high_pass_2:
      return "second-order high-pass at " + number(s.hz, "%.0f") + " Hz, Q " + number(s.q);
    case AnalogStage::Kind::low_pass_2:
      return "second-order low-pass at " + number(s.hz, "%.0f") + " Hz, Q " + number(s.q);
    case AnalogStage::Kind::peak:
      return "peak of " + number(s.gain_db, "%+.1f") + " dB at " + number(s.hz, "%.0f") + " Hz, Q " + number(s.q);
  }
  // Reached only for a kind that no case names.
  return "";
}

// Builds the whole picture in memory before opening the file. SVG paints in document order, so the
// grid comes first and the curves lie over it.
int svg(const char* path) {
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // Starts a decade below 100 Hz because the axis begins inside it, at 20 Hz; the check below
  // drops 10 Hz and everything past 20 kHz.
  for (double decade = 10; decade <= high_hz; decade *= 10) {
    for (int m = 1; m <= 9; ++m) {
      const double hz = decade * m;
      if (hz < low_hz || hz > high_hz) continue;
      const double x = x_of(hz);
      out += "<line x1=\"" + number(x) + "\" y1=\"" + number(y_of(top_db)) + "\" x2=\"" + number(x) + "\" y2=\"" +
             number(y_of(bottom_db)) + "\" stroke=\"" + (m == 1 ? "#bbb" : "#eee") + "\"/>\n";
      if (m == 1 || m == 2 || m == 5) {
        const std::string label = hz >= 1000 ? number(hz / 1000, "%.0f") + " kHz" : number(hz, "%.0f") + " Hz";
        out += "<text x=\"" + number(x) + "\" y=\"" + number(y_of(bottom_db) + 16) + "\" text-anchor=\"middle\">" +
               label + "</text>\n";
      }
    }
  }
  // The steps of 15 are exact in a double, so the loop does reach -75 and the test for the 0 dB
  // line can use ==.
  for (double d = top_db; d >= bottom_db; d -= 15) {
    const double y = y_of(d);
    out += "<line x1=\"" + number(left) + "\" y1=\"" + number(y) + "\" x2=\"" + number(width - right) + "\" y2=\"" +
           number(y) + "\" stroke=\"" + (d == 0 ? "#888" : "#ddd") + "\"/>\n";
    out += "<text x=\"" + number(left - 6) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" + number(d, "%+.0f") +
           " dB</text>\n";
  }
  const char* colours[] = {"#1f5fbf", "#c0392b"};
  int index = 0;
  for (Transducer model : shaped_models) {
    const double gain = transducer_gain(model);
    const TransducerFilter design(model, 44'100);
    std::string prototype;
    std::string digital;
    // Steps of 1% are evenly spaced on the logarithmic axis, about 0.9 units apart.
    for (double hz = low_hz; hz <= high_hz * 1.0001; hz *= 1.01) {
      // The curve starts where it comes into the picture.
      const double level = db(gain * transducer_response(model, hz));
      // Skips low levels only until the curve has begun; later ones are drawn along the bottom
      // edge by y_of.
      if (level < bottom_db && prototype.empty()) continue;
      prototype += (prototype.empty() ? "M" : " L") + number(x_of(hz)) + "," + number(y_of(level));
      // The dashed curve ends at 0.45 * 44,100 = 19,845 Hz, short of half the sample rate (22,050
      // Hz). Its points below the picture are left out, not held at the edge.
      if (hz <= 0.45 * 44'100 && db(design.magnitude(hz)) >= bottom_db) {
        digital += (digital.empty() ? "M" : " L") + number(x_of(hz)) + "," + number(y_of(db(design.magnitude(hz))));
      }
    }
    out += "<path fill=\"none\" stroke=\"" + std::string(colours[index]) + "\" stroke-width=\"2.5\" d=\"" + prototype +
           "\"/>\n";
    out += "<path fill=\"none\" stroke=\"black\" stroke-width=\"0.8\" stroke-dasharray=\"3,3\" d=\"" + digital +
           "\"/>\n";
    out += "<text x=\"" + number(x_of(450)) + "\" y=\"" + number(y_of(-50) + 16 * index) + "\" fill=\"" + colours[index] +
           "\">" + std::string(transducer_name(model)) + ": " + std::string(transducer_summary(model)) +
           "</text>\n";
    ++index;
  }
  // After the loop index is the number of models, which puts this line just under their labels.
  out += "<text x=\"" + number(x_of(450)) + "\" y=\"" + number(y_of(-50) + 16 * index) +
         "\">ideal: 0 dB everywhere; dashed: the design at 44.1 kHz</text>\n";
  out += "</svg>\n";
  std::FILE* file = std::fopen(path, "w");
  // fclose is checked as well, because buffered text may be written out only then and fail there.
  if (file == nullptr || std::fputs(out.c_str(), file) < 0 || std::fclose(file) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

// mdoc wants each sentence on a line of its own.
std::string sentence_lines(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a space right after a full stop breaks the line: "One. Two" is split, while "1.5 kHz"
    // stays whole.
    if (text[i] == ' ' && i > 0 && text[i - 1] == '.') {
      out += '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

int manual() {
  for (Transducer model : shaped_models) {
    // The std::string copies give printf the terminated text %s needs, and live until the call is
    // over.
    std::printf(".Ss %s\n%s; level %s dB (see below).\n.Bl -enum\n", std::string(transducer_name(model)).c_str(),
                std::string(transducer_summary(model)).c_str(),
                number(db(transducer_gain(model)), "%+.2f").c_str());
    for (const AnalogStage& stage : transducer_stages(model)) {
      std::printf(".It\n%s:\n%s.\n", stage_text(stage).c_str(), sentence_lines(stage.why).c_str());
    }
    std::printf(".El\n");
  }
  // The quoted words set the column widths, and Ta parts the cells of a row.
  std::printf(".Pp\nThe curves, level included, in dB:\n.Bl -column \"frequency\" \"cone\" \"piezo\"\n"
              ".It Sy Hz Ta Sy cone Ta Sy piezo\n");
  for (double hz : table_hz) {
    std::printf(".It %s Ta %s Ta %s\n", number(hz, "%.0f").c_str(),
                db_text(db(transducer_gain(Transducer::cone) * transducer_response(Transducer::cone, hz))).c_str(),
                db_text(db(transducer_gain(Transducer::piezo) * transducer_response(Transducer::piezo, hz))).c_str());
  }
  std::printf(".El\n");
  return 0;
}

// Unlike the manual's table, this one runs the frequencies across and gives each model a row, so
// it follows shaped_models by itself.
int markdown() {
  for (Transducer model : shaped_models) {
    std::printf("**%s**, %s; level %s dB:\n\n", std::string(transducer_name(model)).c_str(),
                std::string(transducer_summary(model)).c_str(),
                number(db(transducer_gain(model)), "%+.2f").c_str());
    for (const AnalogStage& stage : transducer_stages(model)) {
      // Each item is written as "1."; Markdown numbers an ordered list itself.
      std::printf("1. %s: %s.\n", stage_text(stage).c_str(), std::string(stage.why).c_str());
    }
    std::printf("\n");
  }
  std::printf("| Hz |");
  for (double hz : table_hz) std::printf(" %s |", number(hz, "%.0f").c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < std::size(table_hz); ++i) std::printf("---|");
  std::printf("\n");
  for (Transducer model : shaped_models) {
    std::printf("| %s dB |", std::string(transducer_name(model)).c_str());
    for (double hz : table_hz) std::printf(" %s |", db_text(db(transducer_gain(model) * transducer_response(model, hz))).c_str());
    std::printf("\n");
  }
  return 0;
}

}  // namespace

// Each mode needs its exact argument count, so a missing or surplus argument ends in the usage
// text and status 2; a failed SVG write gives 1.
int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "svg" && argc == 3) return svg(argv[2]);
  if (what == "manual" && argc == 2) return manual();
  if (what == "markdown" && argc == 2) return markdown();
  std::fprintf(stderr, "usage: speaker_curves svg FILE | manual | markdown\n");
  return 2;
}
