#include "platform/record/piano_roll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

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

double at(std::uint64_t tick) { return seconds_of(tick * playback_tick_periods); }

// Text gathered into large pieces for a writer that takes pieces.
class Pieces {
 public:
  explicit Pieces(ByteOutput& out) : out_(out) { text_.reserve(piece + 8192); }
  Pieces& operator+=(std::string_view more) {
    text_ += more;
    if (text_.size() >= piece) flush();
    return *this;
  }
  void flush() {
    if (!text_.empty()) out_.append(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t piece = 1 << 16;
  ByteOutput& out_;
  std::string text_;
};

}  // namespace

std::string key_name(int key) {
  const int n = key - 35;  // the language's note number
  const int octave = static_cast<int>(std::floor((n - 1) / 12.0));
  const int semitone = n - 1 - 12 * octave;
  return "O" + std::to_string(octave) + " " + note_names[semitone];
}

// ---- the first pass ----------------------------------------------------------------------

void PianoRollSummary::add(const SoundEvent& event) {
  last_tick_ = event.tick;
  any_event_ = true;
  hearing_.add(event);
  count();
}

// Counts what the hearing settled and lets it go.
void PianoRollSummary::count() {
  for (const Heard& heard : hearing_.heard) {
    if (heard.kind == Heard::Kind::rest) {
      ++rests_;
      continue;
    }
    ++tones_;
    const double key = key_of_divisor(heard.divisor);
    low_ = std::min(low_, key);
    high_ = std::max(high_, key);
  }
  hearing_.heard.clear();
  stops_ += hearing_.stops.size();
  hearing_.stops.clear();
  hearing_.tempi.clear();
  if (hearing_.opened != spans_counted_) {
    spans_counted_ = hearing_.opened;
    const std::uint8_t tempo = hearing_.open->tempo;
    if (tempi_.size() <= 4 && std::find(tempi_.begin(), tempi_.end(), tempo) == tempi_.end()) {
      tempi_.push_back(tempo);
    }
  }
}

// ---- the layout and the second pass ------------------------------------------------------

// Where everything goes, from the first pass's numbers; then the header and the systems,
// each written from the hearing of its stretch of time.
struct PianoRollDrawing {
  PianoRollDrawing(PianoRollSummary summary, std::uint64_t run_end_periods, std::string_view title);

  // The drawing's window from `top` (millimetres down the drawing), `height` tall, opened
  // as a document `width` wide: the head every page shares; with `ground`, the white
  // ground and, at the top, the title, the summary and the legend.
  void head(Pieces& out, double width, double top, double height, bool ground = true) const;
  // System `s` from what is heard about it.
  void system(Pieces& out, int s, double top, const HearingStream& h) const;
  // Lets go of what no later system than `s` shows.
  void forget_before(int s, HearingStream& h) const;

  double from(int s) const { return s * L::system_seconds; }
  double to(int s) const {
    return systems == 1 ? std::max(total, 1.0) : std::min(total, from(s) + L::system_seconds);
  }
  double key_y(double key) const { return (highest + 0.5 - key) * row; }
  // A system's top, on a page of its own when it would cross the foot of the one before.
  double next_top(int s, double& y, int& page) const {
    const double page_bottom = (page + 1) * L::page_height - L::margin;
    if (y + system_height > page_bottom && s > 0) {
      ++page;
      y = page * L::page_height + L::margin;
    }
    const double top = y;
    y += system_height + system_gap;
    return top;
  }

  std::string title;
  std::uint64_t end_periods = 0;
  std::uint64_t end_tick = 0;
  double total = 0;
  PianoRollSummary counts;
  // The keyboard: every key from just below the lowest tone to just above the highest.
  int lowest = 0, highest = 0, rows = 0;
  double row = 0;
  bool every_label = false;
  double label_size = 0, rows_height = 0, rest_top = 0, rest_height = 2.4, axis_y = 0;
  double system_height = 0, system_gap = 5;
  static constexpr double header = 30;
  int systems = 0;
  double roll_width = 0, width = 0, height = 0;
};

PianoRollDrawing::PianoRollDrawing(PianoRollSummary summary, std::uint64_t run_end_periods,
                                   std::string_view run_title)
    : title(run_title), counts(std::move(summary)) {
  end_periods = counts.any_event_ ? std::max(run_end_periods, counts.last_tick_ * playback_tick_periods)
                                  : run_end_periods;
  end_tick = end_periods / playback_tick_periods;
  total = seconds_of(end_periods);
  counts.hearing_.finish(end_tick + 1);
  counts.count();

  double low = counts.low_, high = counts.high_;
  if (counts.tones_ == 0) low = high = 60;  // nothing sounded: an octave about middle C
  lowest = static_cast<int>(std::lround(low)) - 1;
  highest = static_cast<int>(std::lround(high)) + 1;
  rows = highest - lowest + 1;
  // Three systems to a page where the range allows it, and never so fine that a row's
  // label cannot be read. A wider keyboard takes two, sized to fill the first page (the
  // one with the header), rather than one system to a page and half of each page empty.
  const double below_rows = 0.5 + rest_height + 0.3 + 4.6;  // the rest strip and the time axis
  row = 72.0 / rows;
  if (row < 1.5) {
    const double two_high = (L::page_height - L::margin - header - system_gap) / 2 - 1e-6;
    row = std::min((two_high - below_rows) / rows, 3.0);
  }
  row = std::min(row, 3.0);
  every_label = row >= 2.0;
  label_size = every_label ? std::min(2.4, row * 0.9) : 2.2;
  rows_height = rows * row;
  rest_top = rows_height + 0.5;
  axis_y = rest_top + rest_height + 0.3;
  system_height = axis_y + 4.6;

  systems = std::max(1, static_cast<int>(std::ceil(total / L::system_seconds - 1e-9)));
  roll_width = systems == 1 ? std::max(total, 1.0) * L::mm_per_second : L::system_seconds * L::mm_per_second;
  width = std::max(120.0, L::margin + L::keys_width + roll_width + L::margin);
  double y = header;
  int page = 0;
  for (int s = 0; s < systems; ++s) next_top(s, y, page);
  height = std::max(y - system_gap + L::margin, 60.0);
}

void PianoRollDrawing::head(Pieces& out, double doc_width, double top, double doc_height, bool ground) const {
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "version=\"1.1\" data-mm-per-second=\"" + mm(L::mm_per_second) + "\" width=\"" +
         mm(doc_width) + "mm\" height=\"" + mm(doc_height) + "mm\" viewBox=\"0 " + mm(top) + " " +
         mm(doc_width) + " " + mm(doc_height) + "\" font-family=\"sans-serif\">\n";
  out += "<title>" + escaped(title) + ": what sounded</title>\n";
  out += "<style>"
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
  // The staff every system shares: rows, keyboard labels, the rest strip, its frame.
  out += "<defs><g id=\"staff\">";
  for (int key = lowest; key <= highest; ++key) {
    const double y = (highest - key) * row;
    if (is_sharp(key)) {
      out += "<rect class=\"sharp\" x=\"0\" y=\"" + mm(y) + "\" width=\"" + mm(roll_width) +
             "\" height=\"" + mm(row) + "\"/>";
    }
    if (((key % 12) + 12) % 12 == 0) {
      out += "<line class=\"octave\" x1=\"0\" x2=\"" + mm(roll_width) + "\" y1=\"" + mm(y + row) +
             "\" y2=\"" + mm(y + row) + "\"/>";
    }
    if (every_label || ((key % 12) + 12) % 12 == 0) {
      out += "<text class=\"key\" x=\"-1\" y=\"" + mm(y + row / 2 + label_size * 0.35) + "\">" +
             key_name(key) + "</text>";
    }
  }
  out += "<rect class=\"frame\" x=\"0\" y=\"0\" width=\"" + mm(roll_width) + "\" height=\"" +
         mm(rows_height) + "\"/>";
  out += "<rect class=\"reststrip\" x=\"0\" y=\"" + mm(rest_top) + "\" width=\"" + mm(roll_width) +
         "\" height=\"" + mm(rest_height) + "\"/>";
  out += "<text class=\"key\" x=\"-1\" y=\"" + mm(rest_top + rest_height / 2 + 0.8) + "\">rest</text>";
  out += "</g></defs>\n";
  if (!ground) return;
  out += "<rect x=\"0\" y=\"" + mm(top) + "\" width=\"" + mm(doc_width) + "\" height=\"" +
         mm(doc_height) + "\" fill=\"#fff\"/>\n";
  if (top > 0) return;  // the header is on the first page

  // The header: what this is, and how to read it.
  const std::uint64_t tones = counts.tones_, rests = counts.rests_, stops = counts.stops_;
  std::string summary = std::to_string(tones) + (tones == 1 ? " tone, " : " tones, ") +
                        std::to_string(rests) + (rests == 1 ? " rest, " : " rests, ") +
                        std::to_string(stops) + (stops == 1 ? " stop" : " stops") + " in " +
                        seconds_text(total, "%.1f") + " s";
  const std::vector<std::uint8_t>& tempi = counts.tempi_;
  for (std::size_t i = 0; i < tempi.size() && i < 4; ++i) {
    summary += (i == 0 ? "; tempo T" : ", T") + std::to_string(tempi[i]) + " (a beat " +
               seconds_text(seconds_of(beat_periods(tempi[i]))) + " s)";
  }
  if (tempi.size() > 4) summary += ", ...";
  summary += "; " + mm(L::mm_per_second) + " mm a second";
  out += "<text x=\"" + mm(L::margin) + "\" y=\"15\" font-size=\"4.5\" font-weight=\"bold\">" +
         escaped(title) + "</text>\n";
  out += "<text class=\"head\" x=\"" + mm(L::margin) + "\" y=\"20.5\">" + escaped(summary) + "</text>\n";
  // The legend: one of each mark, named.
  struct Mark {
    const char* kind;
    const char* name;
    bool bar;
  };
  constexpr Mark marks[] = {{"tone", "tone", true}, {"rest", "rest", true},
                            {"beat", "beat", false}, {"stop", "speaker off", false},
                            {"end", "end of the run", false}};
  out += "<g class=\"head\">";
  double lx = L::margin;
  for (const Mark& mark : marks) {
    out += mark.bar ? "<rect class=\"" + std::string(mark.kind) + "\" x=\"" + mm(lx) +
                          "\" y=\"23.5\" width=\"6\" height=\"1.8\"/>"
                    : "<path class=\"" + std::string(mark.kind) + "\" d=\"M" + mm(lx + 1) + " 23v3\"/>";
    lx += mark.bar ? 7 : 2.5;
    out += "<text x=\"" + mm(lx) + "\" y=\"25.2\">" + mark.name + "</text>";
    lx += 1.6 * static_cast<double>(std::string_view(mark.name).size()) + 5;
  }
  out += "</g>\n";
}

void PianoRollDrawing::system(Pieces& out, int s, double top, const HearingStream& h) const {
  const double from = this->from(s), to = this->to(s);
  const double x0 = L::margin + L::keys_width;
  auto x_of = [&](double t) { return (t - from) * L::mm_per_second; };
  // Its times and the height of its lines, for a page that draws a cursor over it.
  out += "<g class=\"system\" transform=\"translate(" + mm(x0) + " " + mm(top) + ")\" data-from=\"" +
         mm(from) + "\" data-to=\"" + mm(to) + "\" data-height=\"" + mm(rest_top + rest_height) + "\">";
  out += "<use xlink:href=\"#staff\"/>";
  // Beats of every tempo stretch within the system.
  std::string beats;
  auto beats_of = [&](const TempoSpan& span) {
    const double beat = seconds_of(beat_periods(span.tempo));
    const double start = at(span.start), stop = at(span.end);
    if (stop <= from || start >= to) return;
    const double first = start >= from ? 0 : std::ceil((from - start) / beat - 1e-9);
    for (double b = first;; ++b) {
      const double t = start + b * beat;
      if (t > stop + 1e-9 || t > to + 1e-9) break;
      beats += "M" + mm(x_of(t)) + " 0v" + mm(rows_height);
    }
  };
  for (const TempoSpan& span : h.tempi) beats_of(span);
  if (h.open) beats_of(*h.open);
  if (!beats.empty()) out += "<path class=\"beat\" d=\"" + beats + "\"/>";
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
  if (!rest_bars.empty()) out += "<g class=\"rest\">" + rest_bars + "</g>";
  if (!bars.empty()) out += "<g class=\"tone\">" + bars + "</g>";
  std::string stops;
  for (std::uint64_t tick : h.stops) {
    const double t = at(tick);
    // One at a system's edge is drawn at the start of the next.
    if (t < from || t > to + 1e-9 || (t > to - 1e-9 && s != systems - 1)) continue;
    stops += "M" + mm(x_of(t)) + " 0v" + mm(rest_top + rest_height);
  }
  if (!stops.empty()) out += "<path class=\"stop\" d=\"" + stops + "\"/>";
  if (s == systems - 1) {
    // The staff stops at the end of the run.
    const double end_x = x_of(total);
    if (roll_width - end_x > 0.01) {
      out += "<rect fill=\"#fff\" x=\"" + mm(end_x) + "\" y=\"-0.2\" width=\"" +
             mm(roll_width - end_x + 0.2) + "\" height=\"" + mm(rest_top + rest_height + 0.4) + "\"/>";
    }
    out += "<path class=\"end\" d=\"M" + mm(end_x) + " 0v" + mm(rest_top + rest_height) + "\"/>";
  }
  // The time axis: a tick and a label every second.
  std::string axis = "<path class=\"axis\" d=\"M0 " + mm(axis_y) + "h" + mm(x_of(to));
  std::string labels;
  for (int second = static_cast<int>(std::ceil(from - 1e-9)); second <= to + 1e-9; ++second) {
    axis += "M" + mm(x_of(second)) + " " + mm(axis_y) + "v1";
    labels += "<text class=\"time\" x=\"" + mm(x_of(second)) + "\" y=\"" + mm(axis_y + 3.6) + "\">" +
              std::to_string(second) + " s</text>";
  }
  out += axis;
  out += "\"/>" + labels + "</g>\n";
}

void PianoRollDrawing::forget_before(int s, HearingStream& h) const {
  // Tones, stops and stretches come in order of time and never overlap one another.
  const double from = this->from(s);
  while (!h.heard.empty() && at(h.heard.front().end) <= from) h.heard.pop_front();
  while (!h.stops.empty() && at(h.stops.front()) < from) h.stops.pop_front();
  while (!h.tempi.empty() && at(h.tempi.front().end) <= from) h.tempi.pop_front();
}

// The second pass: each system written as soon as every event it shows has come, then
// what no later system shows let go; as one document, or a page's document a system.
struct PianoRollPass::Impl {
  Impl(const PianoRollSummary& summary, std::uint64_t end_periods, std::string_view title, ByteOutput* out,
       PageOut page)
      : d(summary, end_periods, title), document(out), page(std::move(page)), pieces(out ? *out : page_text) {
    if (document) d.head(pieces, d.width, 0, d.height);
  }

  void add(const SoundEvent& e) {
    h.add(e);
    // An event a second past a system's end settles everything that system shows: the
    // entry it ends starts before it, and a stretch still open runs on past the end.
    while (s < d.systems && at(e.tick) > d.to(s) + 1) next_system();
  }

  void finish() {
    h.finish(d.end_tick + 1);
    while (s < d.systems) next_system();
    if (document) {
      pieces += "</svg>\n";
      pieces.flush();
    }
  }

  void next_system() {
    const double top = d.next_top(s, y, page_number);
    const bool new_page = page_number != open_page;
    open_page = page_number;
    if (!document) d.head(pieces, L::page_width, page_number * L::page_height, L::page_height, new_page);
    d.system(pieces, s, top, h);
    if (!document) {
      pieces += "</svg>\n";
      pieces.flush();
      page(page_text.bytes, new_page);
      page_text.bytes.clear();
    }
    ++s;
    if (s < d.systems) d.forget_before(s, h);
  }

  const PianoRollDrawing d;
  ByteOutput* document;  // else a system at a time to `page`
  PageOut page;
  StringOutput page_text;
  Pieces pieces;
  HearingStream h;
  double y = PianoRollDrawing::header;
  int page_number = 0;
  int open_page = -1;
  int s = 0;  // the next system
};

PianoRollPass::PianoRollPass(const PianoRollSummary& summary, std::uint64_t end_periods, std::string_view title,
                             ByteOutput& out)
    : impl_(std::make_unique<Impl>(summary, end_periods, title, &out, PageOut())) {}

PianoRollPass::PianoRollPass(const PianoRollSummary& summary, std::uint64_t end_periods, std::string_view title,
                             PageOut page)
    : impl_(std::make_unique<Impl>(summary, end_periods, title, nullptr, std::move(page))) {}

PianoRollPass::~PianoRollPass() = default;

void PianoRollPass::add(const SoundEvent& event) { impl_->add(event); }

void PianoRollPass::finish() { impl_->finish(); }

std::string piano_roll_svg(std::span<const SoundEvent> events, std::uint64_t end_periods,
                           std::string_view title) {
  PianoRollSummary summary;
  for (const SoundEvent& e : events) summary.add(e);
  StringOutput svg;
  PianoRollPass pass(summary, end_periods, title, svg);
  for (const SoundEvent& e : events) pass.add(e);
  pass.finish();
  return std::move(svg.bytes);
}

void PianoRollLive::add(const SoundEvent& event) {
  summary_.add(event);
  hearing_.add(event);
}

std::string PianoRollLive::last_system_svg(std::uint64_t end_periods, std::string_view title) {
  const PianoRollDrawing d(summary_, end_periods, title);
  const int s = d.systems - 1;
  // Nothing that ended before it is shown again: the run only goes on.
  d.forget_before(s, hearing_);
  HearingStream h = hearing_;
  h.finish(d.end_tick + 1);
  StringOutput svg;
  Pieces pieces(svg);
  const double top = PianoRollDrawing::header;
  d.head(pieces, d.width, 0, top + d.system_height + L::margin);
  d.system(pieces, s, top, h);
  pieces += "</svg>\n";
  pieces.flush();
  return std::move(svg.bytes);
}

}  // namespace platform::record
