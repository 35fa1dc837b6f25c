#include "speaker/tune_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "services/music.h"
#include "services/tone_queue.h"
#include "platform/host.h"
#include "speaker/tune_tables.h"

namespace speaker {
namespace {

using Articulation = services::MusicState::Articulation;

using tune_tables::ArticulatedTicks;
using tune_tables::each_note_shape;
using tune_tables::highest_tempo;
using tune_tables::longest_length;
using tune_tables::summed_range;
// A line holds a bar; one much longer is cut so that it stays easy to read.
constexpr std::size_t longest_line_commands = 32;

constexpr std::array<const char*, 12> semitone_names = {"C", "C#", "D", "D#", "E", "F",
                                                        "F#", "G", "G#", "A", "A#", "B"};

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// A large table whose entries all start as zero bytes, taken zeroed from the allocator:
// its pages come fresh, and none is written until an entry is (a writer's tables are
// mostly never touched in a short tune).
template <typename T>
class ZeroedTable {
 public:
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  explicit ZeroedTable(std::size_t size) : entries_(static_cast<T*>(std::calloc(size, sizeof(T)))), size_(size) {
    if (entries_ == nullptr) throw std::bad_alloc();
  }
  T& operator[](std::size_t i) { return entries_.get()[i]; }
  const T& operator[](std::size_t i) const { return entries_.get()[i]; }
  T* begin() { return entries_.get(); }
  T* end() { return entries_.get() + size_; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> entries_;
  std::size_t size_;
};

// One way to write a note or rest: its tempo, length, dots and articulation, and the
// playback ticks its sounding part and its gap last.
struct Choice {
  std::uint8_t tempo = 0;
  std::uint8_t length = 0;
  std::uint8_t dots = 0;
  Articulation articulation = Articulation::legato;
  std::uint16_t sounding = 0;
  std::uint16_t gap = 0;
};

// A way to write a note as one number, in the order of choosing: the ticks, then the
// tempo and articulation, then the fewest dots and the shortest number.
std::uint64_t key_of(std::uint64_t sounding, std::uint64_t gap, int tempo, Articulation a, int dots, int length) {
  return sounding << 48 | gap << 32 | std::uint64_t(tempo) << 24 | std::uint64_t(a) << 20 | std::uint64_t(dots) << 12 |
         std::uint64_t(digits(length)) << 8 | std::uint64_t(length);
}

Choice choice_of(std::uint64_t k) {
  Choice c;
  c.sounding = static_cast<std::uint16_t>(k >> 48);
  c.gap = static_cast<std::uint16_t>(k >> 32);
  c.tempo = static_cast<std::uint8_t>(k >> 24);
  c.articulation = static_cast<Articulation>(k >> 20 & 0xF);
  c.dots = static_cast<std::uint8_t>(k >> 12 & 0xFF);
  c.length = static_cast<std::uint8_t>(k & 0xFF);
  return c;
}

// Every way to write a note at `tempo`, as keys.
template <typename Each>
void each_way(int tempo, ArticulatedTicks& ticks, Each each) {
  each_note_shape(tempo, [&](int length, int dots, long units) {
    for (const Articulation a : ArticulatedTicks::articulations) {
      const std::uint32_t parts = ticks.of(units, a);
      each(key_of(parts >> 16, parts & 0xFFFF, tempo, a, dots, length));
    }
  });
}

// Sorted keys as choices, one way to write each sounding, gap, tempo and articulation.
void add_choices(std::vector<std::uint64_t>& keys, std::vector<Choice>& out) {
  std::sort(keys.begin(), keys.end());
  std::uint64_t previous = ~std::uint64_t{0};
  for (const std::uint64_t k : keys) {
    if (k >> 20 == previous >> 20) continue;
    previous = k;
    out.push_back(choice_of(k));
  }
}

// Every note and rest the language can write, grouped by the ticks it sounds, and what
// they add up to, for every writer: made when the program was built (speaker/tune_tables.h).
// The ways sounding a length are made from them only when a writer asks for that length.
class Tables {
 public:
  explicit Tables(const tune_tables::View& t) : t_(t) {}

  /// Every way to write a note sounding `ticks`, in no order, added to `keys`: of those, only
  /// the first in the order of choosing of each number of units and tempo (the others are
  /// never chosen, and the tables hold no others).
  void keys_sounding(std::uint64_t ticks, std::vector<std::uint64_t>& keys) const {
    if (ticks > t_.longest) return;
    for (std::uint32_t i = t_.group[ticks]; i < t_.group[ticks + 1]; ++i) {
      const tune_tables::Sounding& s = t_.sounding[i];
      for (std::uint32_t w = t_.units_group[s.units]; w < t_.units_group[s.units + 1]; ++w) {
        const std::uint32_t n = t_.notes[w];
        keys.push_back(key_of(ticks, s.gap, static_cast<int>(n >> 12), s.articulation,
                              static_cast<int>(n >> 7 & 0x1F), static_cast<int>(n & 0x7F)));
      }
    }
  }
  /// Whether a legato note (or a rest) of `tempo` lasts `ticks`.
  bool legato_has(std::uint8_t tempo, std::uint64_t ticks) const {
    return ticks < summed_range && tune_tables::bit(t_.legato_has, tempo * summed_range + ticks);
  }
  bool rests_make(std::uint64_t ticks) const { return ticks >= summed_range || t_.rest_sum[ticks]; }
  /// Whether a tone of `ticks` can be followed by exactly `silence` ticks of silence.
  bool block_makes(std::uint64_t ticks, std::uint64_t silence) const {
    if (silence >= tune_tables::short_silences) return tone_makes(ticks);
    if (ticks >= tune_tables::short_tones) return true;
    return tune_tables::bit(t_.block, silence * tune_tables::short_tones + ticks);
  }
  bool silence_makes(std::uint64_t ticks) const { return ticks >= summed_range || t_.silence_sum[ticks]; }
  bool tone_makes(std::uint64_t ticks) const { return ticks >= summed_range || t_.tone_sum[ticks]; }
  std::uint16_t longest() const { return t_.longest; }

 private:
  const tune_tables::View& t_;
};

const Tables& tables() {
  static const Tables t(tune_tables::baked());
  return t;
}

// The ways to write notes in the order of choosing, as writers ask for them: a tune asks for
// a few lengths and tempi, whose ways are sorted out when first asked for, once for every
// writer (each list made once, whatever thread asks first; once made it never moves).
class Ways {
 public:
  Ways()
      : tables_(tables()),
        sounding_(std::size_t{tables_.longest()} + 1),
        sounding_once_(std::make_unique<std::once_flag[]>(sounding_.size())),
        sounding_made_(std::make_unique<std::atomic<bool>[]>(sounding_.size())),
        legato_(highest_tempo + 1),
        legato_once_(std::make_unique<std::once_flag[]>(legato_.size())),
        legato_made_(std::make_unique<std::atomic<bool>[]>(legato_.size())) {}

  /// The ways to write a note sounding `ticks`, in the order of choosing. Stays valid as
  /// other lengths are asked for.
  std::span<const Choice> sounding(std::uint64_t ticks) const {
    if (ticks > tables_.longest()) return {};
    // A list made is seen by its flag alone: call_once costs more than the look, each time.
    if (!sounding_made_[ticks].load(std::memory_order_acquire)) {
      std::call_once(sounding_once_[ticks], [this, ticks] {
        std::vector<std::uint64_t> keys;
        tables_.keys_sounding(ticks, keys);
        add_choices(keys, sounding_[ticks]);
        sounding_made_[ticks].store(true, std::memory_order_release);
      });
    }
    return sounding_[ticks];
  }
  /// The legato notes (and rests, which last as long) of `tempo`, longest first, one way to
  /// write each length: the fewest dots.
  std::span<const Choice> legato_at(std::uint8_t tempo) const {
    std::vector<Choice>& list = legato_[tempo];
    if (legato_made_[tempo].load(std::memory_order_acquire)) return list;
    std::call_once(legato_once_[tempo], [this, &list, tempo] {
      std::vector<std::uint64_t> keys;
      ArticulatedTicks ticks;
      each_way(tempo, ticks, [&keys](std::uint64_t k) {
        if ((k >> 20 & 0xF) == static_cast<std::uint64_t>(Articulation::legato)) keys.push_back(k);
      });
      add_choices(keys, list);
      std::stable_sort(list.begin(), list.end(), [](const Choice& a, const Choice& b) {
        return a.sounding != b.sounding ? a.sounding > b.sounding : a.dots < b.dots;
      });
      list.erase(std::unique(list.begin(), list.end(),
                             [](const Choice& a, const Choice& b) { return a.sounding == b.sounding; }),
                 list.end());
      legato_made_[tempo].store(true, std::memory_order_release);
    });
    return list;
  }
  bool legato_has(std::uint8_t tempo, std::uint64_t ticks) const { return tables_.legato_has(tempo, ticks); }
  bool rests_make(std::uint64_t ticks) const { return tables_.rests_make(ticks); }
  bool block_makes(std::uint64_t ticks, std::uint64_t silence) const { return tables_.block_makes(ticks, silence); }
  bool silence_makes(std::uint64_t ticks) const { return tables_.silence_makes(ticks); }
  bool tone_makes(std::uint64_t ticks) const { return tables_.tone_makes(ticks); }
  std::uint16_t longest() const { return tables_.longest(); }

 private:
  const Tables& tables_;
  mutable std::vector<std::vector<Choice>> sounding_;
  std::unique_ptr<std::once_flag[]> sounding_once_;
  std::unique_ptr<std::atomic<bool>[]> sounding_made_;
  mutable std::vector<std::vector<Choice>> legato_;
  std::unique_ptr<std::once_flag[]> legato_once_;
  std::unique_ptr<std::atomic<bool>[]> legato_made_;
};

const Ways& shared_ways() {
  static const Ways w;
  return w;
}

// A note or rest as it will be written: `note` 0 is a rest.
struct Command {
  Choice choice;
  std::uint8_t note = 0;
};

// What the text has set so far, as far as the cost of the next command goes.
struct State {
  std::uint8_t tempo = 120;
  std::uint8_t length = 4;
  int octave = 4;
  Articulation articulation = Articulation::normal;
  std::uint8_t home = 120;  // the tempo the piece asks for
  bool home_new = false;    // asked for since the last note: write it
};

// Characters a command adds to the text after `s`, and the state after it.
int cost(const Command& c, State& s) {
  int n = 0;
  if (c.choice.tempo != s.tempo) n += 2 + digits(c.choice.tempo);
  if (c.choice.tempo != s.home) n += s.home_new ? 20 : 3;
  s.tempo = c.choice.tempo;
  if (c.note == 0) return n + 2 + digits(c.choice.length) + c.choice.dots;
  if (c.choice.articulation != s.articulation) n += 3;
  s.articulation = c.choice.articulation;
  const int octave = (c.note - 1) / 12;
  if (octave != s.octave) n += std::abs(octave - s.octave) == 1 ? 1 : 3;
  s.octave = octave;
  n += 2 + (semitone_names[(c.note - 1) % 12][1] != '\0') + c.choice.dots;
  if (c.choice.length != s.length) n += digits(c.choice.length);
  s.length = c.choice.length;
  return n;
}

struct Plan {
  std::vector<Command> commands;
  int cost = 0;
  State after;
};

// Adds rests lasting `ticks` to `plan`, or legato notes of `note` (rests and legato notes
// last alike); `ticks` must be a sum of rests.
void add_rests(const Ways& t, std::uint64_t ticks, Plan& plan, std::uint8_t note) {
  assert(t.rests_make(ticks) && "rests for a length they make");
  while (ticks > 0) {
    // Long silences: the longest rest at the tempo in force, until what is left is short.
    if (ticks >= summed_range + t.longest()) {
      const Choice& longest = t.legato_at(plan.after.tempo).front();
      plan.commands.push_back({longest, note});
      plan.cost += cost(plan.commands.back(), plan.after);
      ticks -= longest.sounding;
      continue;
    }
    // One rest, the cheapest way to write it.
    std::optional<Command> best;
    int best_cost = std::numeric_limits<int>::max();
    for (const Choice& c : t.sounding(ticks)) {
      if (c.articulation != Articulation::legato) continue;
      State s = plan.after;
      const int n = cost({c, note}, s);
      if (n < best_cost) {
        best_cost = n;
        best = Command{c, note};
      }
    }
    if (best) {
      plan.commands.push_back(*best);
      plan.cost += cost(*best, plan.after);
      return;
    }
    // Two or more: the longest at the tempo in force that leaves a length rests make,
    // else the longest at any tempo.
    const Choice* first = nullptr;
    for (const Choice& c : t.legato_at(plan.after.tempo)) {
      if (c.sounding < ticks && t.rests_make(ticks - c.sounding)) {
        first = &c;
        break;
      }
    }
    for (std::uint64_t v = std::min<std::uint64_t>(ticks - 1, t.longest()); first == nullptr && v > 0; --v) {
      if (!t.rests_make(ticks - v)) continue;
      for (const Choice& c : t.sounding(v)) {
        if (c.articulation == Articulation::legato) {
          first = &c;
          break;
        }
      }
    }
    assert(first != nullptr && "some rest leaves a length rests make");
    plan.commands.push_back({*first, note});
    plan.cost += cost(plan.commands.back(), plan.after);
    ticks -= first->sounding;
  }
}

// A rough cost of rests lasting `ticks`, for choosing between notes.
int rest_estimate(const Ways& t, std::uint64_t ticks, const State& s) {
  if (ticks == 0) return 0;
  return t.legato_has(s.tempo, ticks) ? 4 : 9;
}

// The cheapest single note sounding `ticks` whose gap leaves a silence rests make of
// `silence`.
std::optional<Plan> single_note(const Ways& t, std::uint64_t ticks, std::uint64_t silence, int note,
                                const Plan& before) {
  const Choice* best = nullptr;
  int best_cost = std::numeric_limits<int>::max();
  for (const Choice& c : t.sounding(ticks)) {
    if (c.gap > silence || !t.rests_make(silence - c.gap)) continue;
    State s = before.after;
    const int n = cost({c, static_cast<std::uint8_t>(note)}, s) + rest_estimate(t, silence - c.gap, s);
    if (n < best_cost) {
      best_cost = n;
      best = &c;
    }
  }
  if (best == nullptr) return std::nullopt;
  Plan plan = before;
  plan.commands.push_back({*best, static_cast<std::uint8_t>(note)});
  plan.cost += cost(plan.commands.back(), plan.after);
  add_rests(t, silence - best->gap, plan, 0);
  return plan;
}

// A tone of `ticks` then a silence of `silence`: one note, or legato notes of the pitch
// with the last one articulated as the silence needs; then rests.
std::optional<Plan> tone_tail(const Ways& t, std::uint64_t ticks, std::uint64_t silence, int note, const State& state);

std::optional<Plan> tone_plan(const Ways& t, std::uint64_t ticks, std::uint64_t silence, int note, const State& state) {
  Plan head;
  head.after = state;
  // A tone longer than any note: the longest legato notes at the tempo in force first.
  while (ticks >= summed_range + t.longest()) {
    Choice longest = t.legato_at(head.after.tempo).front();
    head.commands.push_back({longest, static_cast<std::uint8_t>(note)});
    head.cost += cost(head.commands.back(), head.after);
    ticks -= longest.sounding;
  }
  std::optional<Plan> tail = tone_tail(t, ticks, silence, note, head.after);
  if (!tail || head.commands.empty()) return tail;
  head.commands.insert(head.commands.end(), tail->commands.begin(), tail->commands.end());
  head.cost += tail->cost;
  head.after = tail->after;
  return head;
}

// A tone shorter than the sums the tables hold, then its silence.
std::optional<Plan> tone_tail(const Ways& t, std::uint64_t ticks, std::uint64_t silence, int note, const State& state) {
  Plan start;
  start.after = state;
  if (auto plan = single_note(t, ticks, silence, note, start)) return plan;
  // Tied: a legato note, then the rest of the tone as one note. The longest first notes
  // at the tempo in force are tried, then at any tempo.
  std::optional<Plan> best;
  int tried = 0;
  auto try_first = [&](const Choice& c) {
    if (c.sounding >= ticks || !t.tone_makes(ticks - c.sounding)) return;
    Plan first = start;
    first.commands.push_back({c, static_cast<std::uint8_t>(note)});
    first.cost += cost(first.commands.back(), first.after);
    if (auto plan = single_note(t, ticks - c.sounding, silence, note, first)) {
      ++tried;
      if (!best || plan->cost < best->cost) best = std::move(plan);
    }
  };
  for (const Choice& c : t.legato_at(start.after.tempo)) {
    try_first(c);
    if (tried >= 4) break;
  }
  if (best) return best;
  for (std::uint64_t v = std::min<std::uint64_t>(ticks - 1, t.longest()); v > 0 && tried < 2; --v) {
    for (const Choice& c : t.sounding(v)) {
      if (c.articulation != Articulation::legato) continue;
      try_first(c);
      break;
    }
  }
  if (best) return best;
  // Any number: legato notes adding up to what the last note leaves, the last note
  // sounding the rest of the tone with its gap in the silence.
  if (!t.silence_makes(silence)) return std::nullopt;
  for (std::uint64_t v = std::min<std::uint64_t>(ticks, t.longest()); v > 0; --v) {
    if (!t.rests_make(ticks - v)) continue;
    for (const Choice& c : t.sounding(v)) {
      if (c.gap > silence || !t.rests_make(silence - c.gap)) continue;
      Plan plan = start;
      add_rests(t, ticks - v, plan, note);
      plan.commands.push_back({c, static_cast<std::uint8_t>(note)});
      plan.cost += cost(plan.commands.back(), plan.after);
      add_rests(t, silence - c.gap, plan, 0);
      return plan;
    }
  }
  return std::nullopt;
}

// The ticks a boundary may be written at: within one tick of its time (the nearest first),
// or, when `wide`, up to three ticks further.
// At most six places, kept without allocating: they are asked for several times a note.
struct Places {
  std::array<std::uint64_t, 6> ticks{};
  std::size_t count = 0;
  const std::uint64_t* begin() const { return ticks.data(); }
  const std::uint64_t* end() const { return ticks.data() + count; }
  bool empty() const { return count == 0; }
  std::uint64_t front() const { return ticks[0]; }
};

Places places(const Moment& m, bool wide, std::uint64_t lowest) {
  Places out;
  auto add = [&](std::int64_t tick) {
    if (tick < static_cast<std::int64_t>(lowest)) return;
    if (std::find(out.begin(), out.end(), static_cast<std::uint64_t>(tick)) == out.end()) {
      out.ticks[out.count++] = static_cast<std::uint64_t>(tick);
    }
  };
  const auto t = static_cast<std::int64_t>(m.tick);
  if (!wide) {
    if (m.fraction == 0) {
      add(t);
    } else if (m.fraction >= 0x8000'0000u) {
      add(t + 1), add(t);
    } else {
      add(t), add(t + 1);
    }
    // A time before the first tick a run can sound at is written there.
    if (out.empty()) add(static_cast<std::int64_t>(lowest));
    return out;
  }
  for (std::int64_t d = 1; d <= 3; ++d) add(t - d), add(t + d + (m.fraction != 0 ? 1 : 0));
  return out;
}

// The tick a moment lies within a quarter tick of, if any.
std::optional<std::uint64_t> near_tick(const Moment& m) {
  if (m.fraction <= 0x4000'0000u) return m.tick;
  if (m.fraction >= 0xC000'0000u) return m.tick + 1;
  return std::nullopt;
}

double distance(std::uint64_t tick, const Moment& m) {
  return std::abs(static_cast<double>(tick) - ticks_of(m));
}

}  // namespace

// Plans already made, by what decides them: a tune's lengths come back again and again.
// The pitch only adds the same to every way of writing a tone, so a plan made for one note
// serves every note. What it costs for a note is worked out from three numbers kept with
// it (the characters besides the pitch's, how many notes it writes, and whether it writes
// any), so the several places tried for each note neither copy nor walk its commands.
class PlanCache {
 public:
  struct Key {
    std::uint64_t ticks = 0, silence = 0;
    std::uint8_t tempo = 0, length = 0;
    Articulation articulation = Articulation::normal;
    std::uint8_t home = 0;
    bool home_new = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Entry {
    Key key;
    bool exists = false;  // a plan was found
    std::uint32_t first = 0, count = 0;  // its commands in commands_, notes of pitch 1
    int base = 0;   // characters besides the notes' own names and octave changes
    int notes = 0;  // note commands (all of one pitch)
    std::uint8_t tempo = 0, length = 0;  // what it leaves set
    Articulation articulation = Articulation::normal;
  };

  PlanCache() : slots_(slot_count) {}

  /// Forgets every plan once there are many: a tune of ever new lengths starts again.
  /// Called between notes only, so that what plan() returned names the same plan for
  /// the whole of one note.
  /// Whether it forgot them.
  bool trim() {
    if (entries_.size() < largest) return false;
    entries_.clear();
    commands_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
    return true;
  }

  /// The plan for a tone of `ticks` then `silence` from `s` (made for `note` when new): its
  /// number for entry(), or 0 when there is none. Valid until the next trim().
  std::uint32_t plan(const Ways& t, std::uint64_t ticks, std::uint64_t silence, int note, const State& s) {
    const Key key{ticks, silence, s.tempo, s.length, s.articulation, s.home, s.home_new};
    std::size_t slot = hash(key) & (slot_count - 1);
    for (; slots_[slot] != 0; slot = (slot + 1) & (slot_count - 1)) {
      const Entry& e = entries_[slots_[slot] - 1];
      if (e.key == key) return e.exists ? slots_[slot] : 0;
    }
    Entry e;
    e.key = key;
    if (const std::optional<Plan> made = tone_plan(t, ticks, silence, note, s)) {
      e.exists = true;
      e.first = static_cast<std::uint32_t>(commands_.size());
      e.count = static_cast<std::uint32_t>(made->commands.size());
      // Costed as notes of pitch 1 from octave 0, which add 2 characters each and nothing
      // for the octave: what is left is the same for every pitch.
      State dummy = s;
      dummy.octave = 0;
      int total = 0;
      for (Command c : made->commands) {
        if (c.note != 0) {
          c.note = 1;
          ++e.notes;
        }
        commands_.push_back(c);
        total += cost(c, dummy);
      }
      e.base = total - 2 * e.notes;
      e.tempo = dummy.tempo;
      e.length = dummy.length;
      e.articulation = dummy.articulation;
    }
    entries_.push_back(e);
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    return e.exists ? slots_[slot] : 0;
  }

  const Entry& entry(std::uint32_t number) const { return entries_[number - 1]; }

  /// What `e` costs written for `note` after `s`: cost() summed over its commands.
  static int cost_of(const Entry& e, int note, const State& s) {
    if (e.notes == 0) return e.base;
    const int octave = (note - 1) / 12;
    const int sharp = semitone_names[static_cast<std::size_t>((note - 1) % 12)][1] != '\0';
    const int move = octave == s.octave ? 0 : std::abs(octave - s.octave) == 1 ? 1 : 3;
    return e.base + e.notes * (2 + sharp) + move;
  }

  /// The state after `e` written for `note` after `s`.
  static State after(const Entry& e, int note, const State& s) {
    State a = s;
    a.tempo = e.tempo;
    a.length = e.length;
    a.articulation = e.articulation;
    if (e.notes > 0) a.octave = (note - 1) / 12;
    return a;
  }

  /// Calls `each` with the commands of `e`, with the pitch of `note`.
  template <typename Each>
  void each_command(const Entry& e, int note, Each each) const {
    for (std::uint32_t i = e.first; i < e.first + e.count; ++i) {
      Command c = commands_[i];
      if (c.note != 0) c.note = static_cast<std::uint8_t>(note);
      each(c);
    }
  }

 private:
  static constexpr std::size_t largest = 1 << 16;
  static constexpr std::size_t slot_count = 1 << 17;  // half full at most
  static std::size_t hash(const Key& k) {
    std::uint64_t h = k.ticks * 0x9E3779B97F4A7C15ull ^ (k.silence + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (std::uint64_t{k.tempo} | std::uint64_t{k.length} << 8 | std::uint64_t(k.articulation) << 16 |
          std::uint64_t{k.home} << 24 | std::uint64_t{k.home_new} << 32) * 0x165667B19E3779F9ull;
    return static_cast<std::size_t>(h ^ h >> 29);
  }
  ZeroedTable<std::uint32_t> slots_;  // an entry's index + 1, or 0
  std::vector<Entry> entries_;
  std::vector<Command> commands_;
};

// What decides where a note is settled: its end and the boundaries after it, as ticks
// from where it starts and fractions of a tick, the state the text is in, and what its
// pitch adds to each note written (a sharp, a change of octave).
struct Situation {
  std::array<std::uint64_t, 4> ticks{};  // its end, the next start, the next end, the one after
  std::array<std::uint32_t, 4> fractions{};
  // The tempo, length, home tempo, sharp, articulation, octave move, home_new and which of
  // the next end and the one after there are, a byte each (state_of() packs them).
  std::uint64_t state = 0;

  static std::uint64_t state_of(std::uint8_t tempo, std::uint8_t length, std::uint8_t home, bool sharp,
                                Articulation articulation, std::uint8_t octave_move, bool home_new, std::uint8_t given) {
    return std::uint64_t{tempo} | std::uint64_t{length} << 8 | std::uint64_t{home} << 16 | std::uint64_t{sharp} << 24 |
           std::uint64_t(articulation) << 32 | std::uint64_t{octave_move} << 40 | std::uint64_t{home_new} << 48 |
           std::uint64_t{given} << 56;
  }

  // Word by word, the likeliest to differ first: no call to compare bytes.
  friend bool operator==(const Situation& a, const Situation& b) {
    std::uint64_t differ = a.state ^ b.state;
    for (std::size_t i = 0; i < 4; ++i) differ |= (a.ticks[i] ^ b.ticks[i]) | (a.fractions[i] ^ b.fractions[i]);
    return differ == 0;
  }

  std::size_t hash() const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    // Written out: a loop of four costs more than its eight steps.
    h = (h ^ ticks[0]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ fractions[0]) * 0x165667B19E3779F9ull;
    h = (h ^ ticks[1]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ fractions[1]) * 0x165667B19E3779F9ull;
    h = (h ^ ticks[2]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ fractions[2]) * 0x165667B19E3779F9ull;
    h = (h ^ ticks[3]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ fractions[3]) * 0x165667B19E3779F9ull;
    h ^= state;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ h >> 31);
  }
};

// A note settled: the plan chosen, and where its end and the next start went.
struct Settled {
  Situation situation;
  bool kept = false;
  std::uint32_t plan = 0;
  std::uint64_t end = 0, next = 0;  // ticks from the note's start
};

struct TuneWriter::Impl {
  std::function<void(std::string_view)> emit;
  std::function<void(std::span<const PlannedNote>)> give;  // set: lines go out as notes
  const Ways& ways = shared_ways();
  PlanCache plans;
  // The notes settled lately, by their situation: a tune's bars come back at the same
  // lengths and the same fractions of a tick, and a choice made once serves each time.
  // A fixed number, each in the slot its situation hashes to: memory stays flat.
  static constexpr std::size_t settled_slots = 1 << 14;
  ZeroedTable<Settled> settled{settled_slots};
  State state;  // as the planned commands leave it
  // Notes not yet written: the first one's end waits for the two after it, so that the
  // ticks chosen for it leave the next note a length and a silence the language has.
  struct Waiting {
    Moment start, end;
    int note = 0;
    std::uint8_t home = 120;
    bool home_new = false;
    bool line_break = false;
  };
  // At most three wait (a fourth is never asked for): a ring, taken from its front.
  struct WaitingNotes {
    std::array<Waiting, 4> ring{};
    std::size_t first = 0, count = 0;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const Waiting& operator[](std::size_t i) const { return ring[(first + i) % ring.size()]; }
    const Waiting& front() const { return ring[first]; }
    const Waiting& back() const { return (*this)[count - 1]; }
    void push_back(const Waiting& w) {
      assert(count < ring.size() && "the notes waiting are written before a fifth");
      ring[(first + count++) % ring.size()] = w;
    }
    void pop_front() {
      first = (first + 1) % ring.size();
      --count;
    }
  };
  WaitingNotes waiting;
  bool opened = false;
  std::uint64_t front_start = 0;  // the tick the first waiting note starts at
  // Asked for the next note.
  std::uint8_t home = 120;
  bool home_new = false;
  bool break_next = false;
  // The line being made (as the notes it plays: all the text needs of them), and what
  // the written text has set. A full line is written before the next note is put.
  struct Line {
    std::array<PlannedNote, longest_line_commands> notes{};
    std::size_t count = 0;
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    void clear() { count = 0; }
    void push_back(const PlannedNote& n) { notes[count++] = n; }
    const PlannedNote& operator[](std::size_t i) const { return notes[i]; }
    const PlannedNote* begin() const { return notes.data(); }
    const PlannedNote* end() const { return notes.data() + count; }
    std::span<const PlannedNote> all() const { return {notes.data(), count}; }
  };
  Line line;
  int written_tempo = 0;
  int written_length = 0;
  int written_octave = -1;
  int written_articulation = 0;
  double worst = 0;
  std::uint64_t moved = 0;
  std::uint64_t notes = 0;

  void flush() {
    if (line.empty()) return;
    if (give) {
      give(line.all());
      line.clear();
      return;
    }
    // The length most notes of the line have is its default.
    std::array<int, longest_length + 1> count{};
    for (const PlannedNote& c : line) {
      if (c.note != 0) ++count[c.length];
    }
    // Ties keep the default there is, so that it is not written again.
    int common = written_length;
    int score = common >= 1 ? count[common] + 1 : 0;
    for (int n = 1; n <= longest_length; ++n) {
      if (count[n] > score) {
        common = n;
        score = count[n];
      }
    }
    std::string text;
    auto word = [&text](const std::string& w) {
      if (!text.empty()) text += ' ';
      text += w;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
      const PlannedNote& c = line[i];
      if (c.tempo != written_tempo) {
        word("T" + std::to_string(c.tempo));
        written_tempo = c.tempo;
      }
      if (i == 0 && common != written_length && common >= 1) {
        word("L" + std::to_string(common));
        written_length = common;
      }
      const std::string dots(c.dots, '.');
      if (c.note == 0) {
        word("P" + std::to_string(c.length) + dots);
        continue;
      }
      if (static_cast<int>(c.articulation) != written_articulation) {
        written_articulation = static_cast<int>(c.articulation);
        word(c.articulation == Articulation::legato   ? "ML"
             : c.articulation == Articulation::normal ? "MN"
                                                      : "MS");
      }
      const int octave = (c.note - 1) / 12;
      std::string w;
      if (octave != written_octave) {
        if (written_octave >= 0 && octave == written_octave + 1) {
          w = ">";
        } else if (written_octave >= 0 && octave == written_octave - 1) {
          w = "<";
        } else {
          word("O" + std::to_string(octave));
        }
        written_octave = octave;
      }
      w += semitone_names[(c.note - 1) % 12];
      if (c.length != written_length) w += std::to_string(c.length);
      word(w + dots);
    }
    emit(text);
    line.clear();
  }

  // A command onto the line, a full line written first.
  void put(const Command& c) {
    if (line.size() >= longest_line_commands) flush();
    line.push_back({c.choice.tempo, c.choice.length, c.choice.dots, c.choice.articulation, c.note});
  }

  void add(const Plan& plan) {
    for (const Command& c : plan.commands) put(c);
    state = plan.after;
  }

  // Whether a note from `at` can still end near `end` with the silence up to `next` after
  // it (no `next`: any silence).
  bool fits(std::uint64_t at, const Moment& end, const Moment* next) const {
    const Ways& t = ways;
    for (const std::uint64_t e : places(end, false, at + shortest_tone_ticks)) {
      if (next == nullptr) {
        if (t.tone_makes(e - at)) return true;
        continue;
      }
      for (const std::uint64_t b : places(*next, false, e)) {
        if (t.block_makes(e - at, b - e)) return true;
      }
    }
    return false;
  }

  void record(std::uint64_t tick, const Moment& m) {
    const double d = distance(tick, m);
    worst = std::max(worst, d);
  }

  // Writes the first waiting note and settles its end and the boundary after it (`next`:
  // the next note's start, or the end of the piece), the cheapest text among the places
  // within a tick of their times; `next_end` and `after` (the next note's end and the
  // boundary after that) keep the next note writable. Returns the tick `next` is at.
  // The first waiting note as settled, written from `s` with `plan`, its end at `end` and
  // the next boundary at `at`: its commands, and the boundaries' errors. Returns `at`.
  [[gnu::always_inline]] std::uint64_t take(const State& s, const Moment& next, std::uint32_t plan,
                                            std::uint64_t end, std::uint64_t at) {
    const Waiting& w = waiting.front();
    const PlanCache::Entry& entry = plans.entry(plan);
    plans.each_command(entry, w.note, [this](const Command& c) { put(c); });
    state = PlanCache::after(entry, w.note, s);
    const double end_off = distance(end, w.end), next_off = distance(at, next);
    worst = std::max({worst, end_off, next_off});
    if (end_off > 1.0 || next_off > 1.0) ++moved;
    return at;
  }

  std::uint64_t settle(const Moment& next, const Moment* next_end, const Moment* after) {
    const Waiting& w = waiting.front();  // taken off only once it is written
    State s = state;
    s.home = w.home;
    s.home_new = w.home_new;
    if (w.line_break) flush();
    // The plans' numbers change when they are forgotten, so what was settled with them goes.
    if (plans.trim()) std::fill(settled.begin(), settled.end(), Settled{});
    Situation situation;
    {
      // The moments from the note's start; those not given stay 0.
      auto set = [&situation, this](std::size_t i, const Moment& m) {
        situation.ticks[i] = m.tick - front_start;
        situation.fractions[i] = m.fraction;
      };
      set(0, w.end);
      set(1, next);
      if (next_end != nullptr) set(2, *next_end);
      if (after != nullptr) set(3, *after);
      // As PlanCache::cost_of counts them.
      const int octave = (w.note - 1) / 12;
      situation.state = Situation::state_of(
          s.tempo, s.length, s.home, semitone_names[static_cast<std::size_t>((w.note - 1) % 12)][1] != '\0',
          s.articulation,
          static_cast<std::uint8_t>(octave == s.octave ? 0 : std::abs(octave - s.octave) == 1 ? 1 : 3), s.home_new,
          static_cast<std::uint8_t>((next_end != nullptr ? 1 : 0) | (after != nullptr ? 2 : 0)));
    }
    Settled& memo = settled[situation.hash() & (settled_slots - 1)];
    if (memo.kept && memo.situation == situation) {
      return take(s, next, memo.plan, front_start + memo.end, front_start + memo.next);
    }
    return settle_anew(next, next_end, after, s, situation, memo);
  }

  // As settle(), for a situation not settled lately: the places within a tick are tried,
  // then those further off, and the choice kept in `memo` when it is a clear one.
  [[gnu::noinline]] std::uint64_t settle_anew(const Moment& next, const Moment* next_end, const Moment* after,
                                              const State& s, const Situation& situation, Settled& memo) {
    const Ways& t = ways;
    const Waiting& w = waiting.front();
    // Whether the next note still fits from each place tried for this one's next boundary.
    std::array<std::pair<std::uint64_t, bool>, 8> fitting{};
    std::size_t fitting_count = 0;
    auto next_fits = [&](std::uint64_t at) {
      if (next_end == nullptr) return true;
      for (std::size_t i = 0; i < fitting_count; ++i) {
        if (fitting[i].first == at) return fitting[i].second;
      }
      const bool f = fits(at, *next_end, after);
      if (fitting_count < fitting.size()) fitting[fitting_count++] = {at, f};
      return f;
    };
    for (const bool wide : {false, true}) {
      std::uint32_t best = 0;
      int best_cost = 0;
      std::uint64_t best_end = 0, best_next = 0;
      double best_distance = 0;
      int best_off = 0;
      // Chosen by a distance within rounding of another's: not kept for another time, where
      // the rounding of the times could choose the other.
      bool clear_choice = true;
      // Exact before short where a boundary lies near a tick: the nearest tick beats a
      // shorter text, so a file made from a tune (its times rounded to its pulses, at most
      // 0.15 ticks from the tune's) gives the tune back. Elsewhere the cheapest text wins.
      const std::optional<std::uint64_t> nearest_end = near_tick(w.end), nearest_next = near_tick(next);
      // Near places first (once), then with either boundary or both further off.
      for (const bool wide_end : {false, true}) {
        for (const bool wide_next : {false, true}) {
          if (wide != (wide_end || wide_next)) continue;
          for (const std::uint64_t end : places(w.end, wide_end, front_start + shortest_tone_ticks)) {
            for (const std::uint64_t at : places(next, wide_next, end)) {
              if (!t.block_makes(end - front_start, at - end)) continue;
              if (!next_fits(at)) continue;
              const std::uint32_t plan = plans.plan(ways, end - front_start, at - end, w.note, s);
              if (plan == 0) continue;
              const int plan_cost = PlanCache::cost_of(plans.entry(plan), w.note, s);
              const double d = distance(end, w.end) + distance(at, next);
              const int off = (nearest_end && end != *nearest_end) + (nearest_next && at != *nearest_next);
              if (best != 0 && off == best_off && plan_cost == best_cost && std::abs(d - best_distance) < 1e-6) {
                clear_choice = false;
              }
              if (best == 0 || off < best_off ||
                  (off == best_off && (plan_cost < best_cost || (plan_cost == best_cost && d < best_distance)))) {
                best = plan;
                best_cost = plan_cost;
                best_off = off;
                best_end = end;
                best_next = at;
                best_distance = d;
              }
            }
          }
        }
      }
      if (best != 0) {
        if (clear_choice) memo = Settled{situation, true, best, best_end - front_start, best_next - front_start};
        return take(s, next, best, best_end, best_next);
      }
    }
    // Nothing fits near: the note lasts until the next boundary, or as long as a tone can.
    // A length the sums can make may still need a silence after it that is not there (4
    // ticks at T251), so the first length a plan holds with no silence is the one.
    std::uint64_t at = places(next, false, front_start + shortest_tone_ticks).front();
    std::optional<Plan> plan;
    for (;; ++at) {
      if (!t.tone_makes(at - front_start)) continue;
      plan = tone_plan(ways, at - front_start, 0, w.note, s);
      if (plan) break;
      assert(at - front_start < summed_range + t.longest() && "a long tone always has a plan");
    }
    add(*plan);
    record(at, w.end);
    record(at, next);
    ++moved;
    return at;
  }

  // The silence before the first note: rests from the first tick a run sounds at.
  void open(const Moment* next) {
    const Ways& t = ways;
    const Waiting& w = waiting.front();
    std::uint64_t chosen = 0;
    for (const bool wide : {false, true}) {
      for (const std::uint64_t at : places(w.start, wide, 1)) {
        if (t.rests_make(at - 1) && fits(at, w.end, next)) {
          chosen = at;
          break;
        }
      }
      if (chosen != 0) break;
    }
    if (chosen == 0) {
      chosen = std::max<std::uint64_t>(w.start.tick, 1);
      while (!t.rests_make(chosen - 1)) ++chosen;
    }
    Plan plan;
    plan.after = state;
    plan.after.home = w.home;
    add_rests(ways, chosen - 1, plan, 0);
    add(plan);
    record(chosen, w.start);
    if (distance(chosen, w.start) > 1.0) ++moved;
    front_start = chosen;
    opened = true;
  }

  // Writes what the notes waiting allow; `end`, at the end of the piece.
  void advance(const Moment* end) {
    for (;;) {
      const std::size_t n = waiting.size();
      if (n == 0) return;
      if (!opened) {
        if (n >= 2) {
          open(&waiting[1].start);
        } else if (end != nullptr) {
          open(end);
        } else {
          return;
        }
      }
      if (n >= 3) {
        front_start = settle(waiting[1].start, &waiting[1].end, &waiting[2].start);
      } else if (end != nullptr && n == 2) {
        front_start = settle(waiting[1].start, &waiting[1].end, end);
      } else if (end != nullptr && n == 1) {
        settle(*end, nullptr, nullptr);
      } else {
        return;
      }
      waiting.pop_front();
    }
  }
};

TuneWriter::TuneWriter(std::function<void(std::string_view)> line) : impl_(std::make_unique<Impl>()) {
  impl_->emit = std::move(line);
}

TuneWriter::~TuneWriter() = default;

void TuneWriter::give_notes(std::function<void(std::span<const PlannedNote>)> notes) { impl_->give = std::move(notes); }

void TuneWriter::comment(std::string_view text) {
  impl_->flush();
  impl_->emit("# " + std::string(text));
}

void TuneWriter::prefer_tempo(std::uint8_t tempo) {
  if (tempo == impl_->home) return;
  impl_->home = tempo;
  impl_->home_new = true;
}

void TuneWriter::break_line() { impl_->break_next = true; }

void TuneWriter::note(Moment start, Moment end, int note) {
  Impl& m = *impl_;
  m.waiting.push_back({start, end, note, m.home, m.home_new, m.break_next});
  m.home_new = false;
  m.break_next = false;
  ++m.notes;
  m.advance(nullptr);
}

void TuneWriter::finish(Moment end) {
  Impl& m = *impl_;
  if (!m.waiting.empty() && ticks_of(end) < ticks_of(m.waiting.back().end)) end = m.waiting.back().end;
  m.advance(&end);
  m.flush();
}

double TuneWriter::worst_error() const { return impl_->worst; }
std::uint64_t TuneWriter::moved_notes() const { return impl_->moved; }
std::uint64_t TuneWriter::notes() const { return impl_->notes; }

namespace {

// The note number of a divisor: the language's own pitch, or the nearest key.
int note_of_divisor(std::uint16_t divisor) {
  for (int n = 1; n <= 84; ++n) {
    if (services::frequency_divisor(services::note_number_frequency(n)) == divisor) return n;
  }
  const long key = std::lround(platform::record::key_of_divisor(divisor));
  return static_cast<int>(std::clamp(key - 35, 1L, 84L));
}

}  // namespace

SoundedTune::SoundedTune(platform::record::ByteOutput& out)
    : out_(out), writer_([this](std::string_view line) {
        out_.append(line);
        out_.append("\n");
      }) {
  writer_.comment("what sounded, as MusicStrings: each tone from the tick it began to the tick it ended");
}

SoundedTune::~SoundedTune() = default;

void SoundedTune::close() {
  if (!open_) return;
  open_ = false;
  if (tempo_ != 0) writer_.prefer_tempo(tempo_);
  if (++in_line_ > 8) {
    writer_.break_line();
    in_line_ = 1;
  }
  writer_.note({start_, 0}, {end_, 0}, note_of_divisor(divisor_));
}

// A tone: a note entry heard, until it runs out or the next entry or stop comes; one of
// the same pitch straight after it goes on sounding.
void SoundedTune::add(const platform::record::SoundEvent& e) {
  using platform::record::SoundEvent;
  if (open_ && e.tick < end_) end_ = e.tick;
  stopped_last_ = e.kind == SoundEvent::Kind::stop;
  if (stopped_last_) {
    last_stop_ = e.tick;
    return;
  }
  const bool heard = e.kind == SoundEvent::Kind::note && e.divisor >= platform::record::lowest_heard_divisor;
  if (open_ && !(heard && e.divisor == divisor_ && e.tick == end_)) close();
  if (!heard) return;
  if (!open_) {
    open_ = true;
    start_ = e.tick;
    divisor_ = e.divisor;
    tempo_ = e.tempo;
  }
  end_ = e.tick + e.length;
}

void SoundedTune::finish(std::uint64_t end_periods) {
  // The speaker going off after the last entry is where the sound ends.
  std::uint64_t end_tick = stopped_last_ ? last_stop_ : std::max(end_periods / platform::playback_tick_periods, end_);
  if (open_) end_ = std::min(end_, end_tick);
  close();
  writer_.finish({end_tick, 0});
}

}  // namespace speaker
