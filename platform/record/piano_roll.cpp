#include "platform/record/piano_roll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace platform::record {

namespace {

using L = PianoRollLayout;

constexpr const char* note_names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

bool is_sharp(int key) {
  const int s = ((key % 12) + 12) % 12;
  return s == 1 || s == 3 || s == 6 || s == 8 || s == 10;
}

// A length in millimetres to a hundredth (10 µm; 0.4 ms of time), trailing zeros dropped.
std::string mm(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string seconds_text(double seconds, const char* format = "%.3f") {
  char text[32];
  std::snprintf(text, sizeof text, format, seconds);
  return text;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A tone's name for its tooltip: the nearest key, and how far off it the pitch lies.
std::string pitch_text(std::uint16_t divisor) {
  const double key = key_of_divisor(divisor);
  const int nearest = static_cast<int>(std::lround(key));
  const long cents = std::lround((key - nearest) * 100);
  std::string text = key_name(nearest);
  if (cents != 0) text += (cents > 0 ? " +" : " ") + std::to_string(cents) + " cents";
  char hz[32];
  std::snprintf(hz, sizeof hz, ", %.1f Hz", static_cast<double>(timer_hz) / divisor);
  return text + hz;
}

struct Page {
  std::string body;
  double width = L::page_width;
  double height = 0;
};

}  // namespace

std::string key_name(int key) {
  const int n = key - 35;  // the language's note number
  const int octave = static_cast<int>(std::floor((n - 1) / 12.0));
  const int semitone = n - 1 - 12 * octave;
  return "O" + std::to_string(octave) + " " + note_names[semitone];
}

std::string piano_roll_svg(std::span<const SoundEvent> events, std::uint64_t run_end_periods,
                           std::string_view title) {
  const std::uint64_t end_periods = heard_end_periods(events, run_end_periods);
  const std::uint64_t end_tick = end_periods / playback_tick_periods;
  const Hearing h = hear(events, end_tick + 1);
  const double total = seconds_of(end_periods);
  auto at = [](std::uint64_t tick) { return seconds_of(tick * playback_tick_periods); };

  // The keyboard: every key from just below the lowest tone to just above the highest.
  int tones = 0, rests = 0;
  double low = 1e9, high = -1e9;
  for (const Heard& heard : h.heard) {
    if (heard.kind == Heard::Kind::rest) {
      ++rests;
      continue;
    }
    ++tones;
    const double key = key_of_divisor(heard.divisor);
    low = std::min(low, key);
    high = std::max(high, key);
  }
  if (tones == 0) low = high = 60;  // nothing sounded: an octave about middle C
  const int lowest = static_cast<int>(std::lround(low)) - 1;
  const int highest = static_cast<int>(std::lround(high)) + 1;
  const int rows = highest - lowest + 1;
  // Three systems to a page where the range allows it, and never so fine that a row's
  // label cannot be read.
  const double row = std::clamp(72.0 / rows, 1.5, 3.0);
  const bool every_label = row >= 2.0;
  const double label_size = every_label ? std::min(2.4, row * 0.9) : 2.2;
  const double rows_height = rows * row;
  const double rest_top = rows_height + 0.5;
  const double rest_height = 2.4;
  const double axis_y = rest_top + rest_height + 0.3;
  const double system_height = axis_y + 4.6;
  const double system_gap = 5;
  auto key_y = [&](double key) { return (highest + 0.5 - key) * row; };

  const int systems = std::max(1, static_cast<int>(std::ceil(total / L::system_seconds - 1e-9)));
  const double roll_width =
      systems == 1 ? std::max(total, 1.0) * L::mm_per_second : L::system_seconds * L::mm_per_second;
  const double width =
      std::max(120.0, L::margin + L::keys_width + roll_width + L::margin);

  std::string svg;
  svg.reserve(4096 + h.heard.size() * 90);
  // The staff every system shares: rows, keyboard labels, the rest strip, its frame.
  std::string staff = "<g id=\"staff\">";
  for (int key = lowest; key <= highest; ++key) {
    const double y = (highest - key) * row;
    if (is_sharp(key)) {
      staff += "<rect class=\"sharp\" x=\"0\" y=\"" + mm(y) + "\" width=\"" + mm(roll_width) +
               "\" height=\"" + mm(row) + "\"/>";
    }
    if (((key % 12) + 12) % 12 == 0) {
      staff += "<line class=\"octave\" x1=\"0\" x2=\"" + mm(roll_width) + "\" y1=\"" +
               mm(y + row) + "\" y2=\"" + mm(y + row) + "\"/>";
    }
    if (every_label || ((key % 12) + 12) % 12 == 0) {
      staff += "<text class=\"key\" x=\"-1\" y=\"" + mm(y + row / 2 + label_size * 0.35) + "\">" +
               key_name(key) + "</text>";
    }
  }
  staff += "<rect class=\"frame\" x=\"0\" y=\"0\" width=\"" + mm(roll_width) + "\" height=\"" +
           mm(rows_height) + "\"/>";
  staff += "<rect class=\"reststrip\" x=\"0\" y=\"" + mm(rest_top) + "\" width=\"" +
           mm(roll_width) + "\" height=\"" + mm(rest_height) + "\"/>";
  staff += "<text class=\"key\" x=\"-1\" y=\"" + mm(rest_top + rest_height / 2 + 0.8) +
           "\">rest</text>";
  staff += "</g>";

  // The systems, onto pages that break between them.
  const double header = 30;
  double y = header;
  int page = 0;
  std::string body;
  for (int s = 0; s < systems; ++s) {
    const double from = s * L::system_seconds;
    const double to = systems == 1 ? std::max(total, 1.0) : std::min(total, from + L::system_seconds);
    const double page_bottom = (page + 1) * L::page_height - L::margin;
    if (y + system_height > page_bottom && s > 0) {
      ++page;
      y = page * L::page_height + L::margin;
    }
    const double x0 = L::margin + L::keys_width;
    auto x_of = [&](double t) { return (t - from) * L::mm_per_second; };
    // Its times and the height of its lines, for a page that draws a cursor over it.
    body += "<g class=\"system\" transform=\"translate(" + mm(x0) + " " + mm(y) +
            ")\" data-from=\"" + mm(from) + "\" data-to=\"" + mm(to) + "\" data-height=\"" +
            mm(rest_top + rest_height) + "\">";
    body += "<use xlink:href=\"#staff\"/>";
    // Beats of every tempo stretch within the system.
    std::string beats;
    for (const TempoSpan& span : h.tempi) {
      const double beat = seconds_of(beat_periods(span.tempo));
      const double start = at(span.start), stop = at(span.end);
      if (stop <= from || start >= to) continue;
      const double first = start >= from ? 0 : std::ceil((from - start) / beat - 1e-9);
      for (double b = first;; ++b) {
        const double t = start + b * beat;
        if (t > stop + 1e-9 || t > to + 1e-9) break;
        beats += "M" + mm(x_of(t)) + " 0v" + mm(rows_height);
      }
    }
    if (!beats.empty()) body += "<path class=\"beat\" d=\"" + beats + "\"/>";
    // Tones and rests, cut at the system's edges.
    std::string bars, rest_bars;
    for (const Heard& heard : h.heard) {
      const double start = std::max(at(heard.start), from);
      const double stop = std::min(at(heard.end), to);
      if (stop <= start) continue;
      const std::string x = mm(x_of(start)), w = mm((stop - start) * L::mm_per_second);
      const std::string when = seconds_text(at(heard.start)) + " to " + seconds_text(at(heard.end)) + " s";
      if (heard.kind == Heard::Kind::rest) {
        rest_bars += "<rect x=\"" + x + "\" y=\"" + mm(rest_top + 0.4) + "\" width=\"" + w +
                     "\" height=\"1.6\"><title>rest, " + when + "</title></rect>";
      } else {
        const double key = key_of_divisor(heard.divisor);
        bars += "<rect x=\"" + x + "\" y=\"" + mm(key_y(key) - row * 0.4) + "\" width=\"" + w +
                "\" height=\"" + mm(row * 0.8) + "\"><title>" + pitch_text(heard.divisor) + ", " +
                when + "</title></rect>";
      }
    }
    if (!rest_bars.empty()) body += "<g class=\"rest\">" + rest_bars + "</g>";
    if (!bars.empty()) body += "<g class=\"tone\">" + bars + "</g>";
    std::string stops;
    for (std::uint64_t tick : h.stops) {
      const double t = at(tick);
      // One at a system's edge is drawn at the start of the next.
      if (t < from || t > to + 1e-9 || (t > to - 1e-9 && s != systems - 1)) continue;
      stops += "M" + mm(x_of(t)) + " 0v" + mm(rest_top + rest_height);
    }
    if (!stops.empty()) body += "<path class=\"stop\" d=\"" + stops + "\"/>";
    if (s == systems - 1) {
      // The staff stops at the end of the run.
      const double end_x = x_of(total);
      if (roll_width - end_x > 0.01) {
        body += "<rect fill=\"#fff\" x=\"" + mm(end_x) + "\" y=\"-0.2\" width=\"" +
                mm(roll_width - end_x + 0.2) + "\" height=\"" + mm(rest_top + rest_height + 0.4) +
                "\"/>";
      }
      body += "<path class=\"end\" d=\"M" + mm(end_x) + " 0v" + mm(rest_top + rest_height) + "\"/>";
    }
    // The time axis: a tick and a label every second.
    body += "<path class=\"axis\" d=\"M0 " + mm(axis_y) + "h" + mm(x_of(to));
    std::string labels;
    for (int second = static_cast<int>(std::ceil(from - 1e-9)); second <= to + 1e-9; ++second) {
      body += "M" + mm(x_of(second)) + " " + mm(axis_y) + "v1";
      labels += "<text class=\"time\" x=\"" + mm(x_of(second)) + "\" y=\"" + mm(axis_y + 3.6) +
                "\">" + std::to_string(second) + " s</text>";
    }
    body += "\"/>" + labels + "</g>\n";
    y += system_height + system_gap;
  }
  const double height = std::max(y - system_gap + L::margin, 60.0);

  // The header: what this is, and how to read it.
  std::string summary = std::to_string(tones) + (tones == 1 ? " tone, " : " tones, ") +
                        std::to_string(rests) + (rests == 1 ? " rest, " : " rests, ") +
                        std::to_string(h.stops.size()) +
                        (h.stops.size() == 1 ? " stop" : " stops") + " in " +
                        seconds_text(total, "%.1f") + " s";
  std::vector<std::uint8_t> tempi;
  for (const TempoSpan& span : h.tempi) {
    if (std::find(tempi.begin(), tempi.end(), span.tempo) == tempi.end()) tempi.push_back(span.tempo);
  }
  for (std::size_t i = 0; i < tempi.size() && i < 4; ++i) {
    summary += (i == 0 ? "; tempo T" : ", T") + std::to_string(tempi[i]) + " (a beat " +
               seconds_text(seconds_of(beat_periods(tempi[i]))) + " s)";
  }
  if (tempi.size() > 4) summary += ", ...";
  summary += "; " + mm(L::mm_per_second) + " mm a second";

  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "version=\"1.1\" data-mm-per-second=\"" + mm(L::mm_per_second) + "\" width=\"" + mm(width) + "mm\" height=\"" + mm(height) +
         "mm\" viewBox=\"0 0 " + mm(width) + " " + mm(height) + "\" font-family=\"sans-serif\">\n";
  svg += "<title>" + escaped(title) + ": what sounded</title>\n";
  svg += "<style>"
         ".sharp{fill:#edf0f4}.octave{stroke:#9aa5b1;stroke-width:.15}"
         ".frame{fill:none;stroke:#9aa5b1;stroke-width:.2}"
         ".reststrip{fill:#f6f6f6;stroke:#9aa5b1;stroke-width:.15}"
         ".key{font-size:" + mm(label_size) + "px;text-anchor:end;fill:#333}"
         ".time{font-size:2.2px;text-anchor:middle;fill:#333}"
         ".tone{fill:#1f5fa8}.rest{fill:#a8a8a8}"
         ".beat{stroke:#8fb3de;stroke-width:.15;stroke-dasharray:.6 .6}"
         ".stop{stroke:#d0202a;stroke-width:.35}.end{stroke:#333;stroke-width:.5}"
         ".axis{fill:none;stroke:#333;stroke-width:.2}"
         ".head{font-size:2.6px;fill:#333}"
         "</style>\n";
  svg += "<defs>" + staff + "</defs>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + mm(width) + "\" height=\"" + mm(height) +
         "\" fill=\"#fff\"/>\n";
  svg += "<text x=\"" + mm(L::margin) + "\" y=\"15\" font-size=\"4.5\" font-weight=\"bold\">" +
         escaped(title) + "</text>\n";
  svg += "<text class=\"head\" x=\"" + mm(L::margin) + "\" y=\"20.5\">" + escaped(summary) + "</text>\n";
  // The legend: one of each mark, named.
  struct Mark {
    const char* kind;
    const char* name;
    bool bar;
  };
  constexpr Mark marks[] = {{"tone", "tone", true}, {"rest", "rest", true},
                            {"beat", "beat", false}, {"stop", "speaker off", false},
                            {"end", "end of the run", false}};
  svg += "<g class=\"head\">";
  double lx = L::margin;
  for (const Mark& mark : marks) {
    svg += mark.bar ? "<rect class=\"" + std::string(mark.kind) + "\" x=\"" + mm(lx) +
                          "\" y=\"23.5\" width=\"6\" height=\"1.8\"/>"
                    : "<path class=\"" + std::string(mark.kind) + "\" d=\"M" + mm(lx + 1) + " 23v3\"/>";
    lx += mark.bar ? 7 : 2.5;
    svg += "<text x=\"" + mm(lx) + "\" y=\"25.2\">" + mark.name + "</text>";
    lx += 1.6 * static_cast<double>(std::string_view(mark.name).size()) + 5;
  }
  svg += "</g>\n";
  svg += body;
  svg += "</svg>\n";
  return svg;
}

}  // namespace platform::record
