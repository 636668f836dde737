/*
 * Composes the music module in code: chords, melodies written as text and drum rules become
 * patterns, and waves from the synth functions become instruments. For each pattern, section has
 * one PatternBuilder filled by the bass, arpeggio and drum functions, then by the melody and, if
 * wanted, a second voice derived from it. Later writes replace earlier ones in the same cell, so
 * the order of these steps matters. make_varko_module gathers instruments, patterns and play order
 * into an xm::Module, which is returned as data and not yet written as bytes.
 */
#include "tools/varko_tune.h"

#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/synth.h"

namespace varko {

namespace {

using xm::Cell;
using xm::Instrument;
using xm::Pattern;

// Channels of the tune.
constexpr int kChannels = 6;
// These are column indexes into each row of cells and must stay below kChannels, which has to be
// even for write_module to accept it.
constexpr int kLead = 0, kCounter = 1, kBass = 2, kArp = 3, kDrums = 4, kHats = 5;
constexpr int kRows = 64;  // four bars of sixteenths

// Instruments.
constexpr uint8_t kPulse = 1, kSaw = 2, kBassIns = 3, kTriangle = 4, kKick = 5, kSnare = 6, kClosedHat = 7,
                  kOpenHat = 8;

// Looped cycles are 256 frames long; 36 semitones up makes C-4 sound at
// 8363 * 8 / 256 Hz, i.e. at its own pitch.
constexpr int kCycle = 256;
// Three octaves up multiply the rate by 8, which gives 261.3 Hz, middle C.
constexpr int8_t kCycleTranspose = 36;
// Drums are made at twice 8363 Hz and play at C-4.
constexpr int kDrumRate = 16726;
// Note numbers start at 1 for C-0, so C-4 is 1 + 12 * 4 = 49.
constexpr uint8_t kC4 = 49;

// Volume column values from 0x10 to 0x50 set the volume, so v must lie in 0 to 64; 54 becomes
// 0x46. The offset also keeps volume 0 apart from an empty field.
uint8_t volume(int v) { return static_cast<uint8_t>(0x10 + v); }

// "A4", "G#5", "Bb3" as XM note numbers.
uint8_t note_number(const std::string& name) {
  static const std::array<int, 7> offsets{9, 11, 0, 2, 4, 5, 7};  // A..G from C
  if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') throw std::invalid_argument("note " + name);
  int pitch = offsets[static_cast<std::size_t>(name[0] - 'A')];
  std::size_t at = 1;
  if (name[at] == '#')
    ++pitch, ++at;
  else if (name[at] == 'b')
    --pitch, ++at;
  // A name with no octave digit makes stoi throw. "A4" gives 1 + 48 + 9 = 58 and "Bb3" gives 1 +
  // 36 + 10 = 47.
  const int octave = std::stoi(name.substr(at));
  return static_cast<uint8_t>(1 + 12 * octave + pitch);
}

struct Chord {
  int root;  // pitch class, C = 0
  bool minor;
};
constexpr Chord kAm{9, true}, kF{5, false}, kC{0, false}, kG{7, false}, kE{4, false}, kDm{2, true}, kBb{10, false},
    kEm{4, true};
using Bars = std::array<Chord, 4>;

// Steps climb the triad and go on into higher octaves: 0 is the root, 2 the fifth, 3 the root an
// octave up. A minor at step 2, octave 2 gives 1 + 24 + 16 = 41, which is E-3. The step must not
// be negative.
uint8_t chord_note(const Chord& chord, int step, int octave) {
  static const std::array<int, 3> minor{0, 3, 7}, major{0, 4, 7};
  const auto& tones = chord.minor ? minor : major;
  const int octaves = step / 3;
  const int pitch = chord.root + tones[static_cast<std::size_t>(step % 3)];
  return static_cast<uint8_t>(1 + 12 * (octave + octaves) + pitch);
}

// Holds one pattern as a flat grid, row after row, with cells that stay empty until written.
class PatternBuilder {
 public:
  // The row count of the pattern is left at its default, which must equal kRows, since
  // write_pattern throws when the cells do not match rows times channels.
  PatternBuilder() { pattern_.cells.resize(kRows * kChannels); }
  // The bounds check covers the flat index only; a channel of kChannels or more would land in a
  // later row.
  Cell& at(int row, int channel) { return pattern_.cells.at(static_cast<std::size_t>(row * kChannels + channel)); }
  void note(int row, int channel, uint8_t note, uint8_t instrument, int vol) {
    // The whole cell is replaced, so the last note written at a place wins.
    at(row, channel) = Cell{note, instrument, volume(vol), 0, 0};
  }

  // A melody as "NOTE:rows" tokens, "r:rows" for a rest; 64 rows in all.
  void melody(int channel, uint8_t instrument, int vol, const std::string& tokens) {
    std::istringstream in(tokens);
    std::string token;
    int row = 0;
    while (in >> token) {
      const auto colon = token.find(':');
      const std::string name = token.substr(0, colon);
      const int length = std::stoi(token.substr(colon + 1));
      if (row >= kRows) throw std::invalid_argument("melody too long");
      // A rest writes a note-off to stop the sounding note. Lengths are not stored: a note simply
      // holds until the next entry in its channel.
      if (name == "r")
        at(row, channel).note = xm::kNoteOff;
      else
        note(row, channel, note_number(name), instrument, vol);
      row += length;
    }
    // The sum must be exactly 64, so a miscounted melody fails here instead of shifting against
    // the chords.
    if (row != kRows) throw std::invalid_argument("melody of " + std::to_string(row) + " rows: " + tokens);
  }

  // The same melody a diatonic third lower in A minor, for a second voice.
  void harmony(int from, int channel, uint8_t instrument, int vol) {
    // Pitch classes from A upwards, so that neighbours in the table are neighbouring scale steps.
    static const std::array<int, 7> scale{9, 11, 0, 2, 4, 5, 7};
    for (int row = 0; row < kRows; ++row) {
      const Cell source = at(row, from);
      if (source.note == 0) continue;
      if (source.note == xm::kNoteOff) {
        at(row, channel).note = xm::kNoteOff;
        continue;
      }
      const int n = source.note - 1;
      // The pitch must be in the table after the G sharp case, as the search below has no other
      // end. A line with B flat, such as climb2, can't be given a second voice.
      int pitch = n % 12;
      if (pitch == 8) pitch = 7;  // G sharp harmonises like G
      int degree = 0;
      while (scale[static_cast<std::size_t>(degree)] != pitch) ++degree;
      int octave = n / 12;
      // Adding 5 modulo 7 moves two scale steps down. C5 leads to A, whose pitch class 9 is above
      // 0, so the octave drops and the result is A4; A4 leads to F4 in the same octave.
      const int lower = (degree + 5) % 7;
      const int target = scale[static_cast<std::size_t>(lower)];
      if (target > pitch) --octave;
      note(row, channel, static_cast<uint8_t>(1 + 12 * octave + target), instrument, vol);
    }
  }

  Pattern done() const { return pattern_; }

 private:
  Pattern pattern_;
};

// Chooses the density of the accompaniment; bass, arpeggio and drums each read it for themselves.
enum class Feel { kIntro, kDrive, kBridge, kClimax };

void bass_line(PatternBuilder& p, const Bars& bars, Feel feel) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& c = bars[static_cast<std::size_t>(bar)];
    const int base = bar * 16;
    if (feel == Feel::kBridge) {
      // The bridge has only two bass notes a bar, the root and, half a bar later, the fifth.
      p.note(base, kBass, chord_note(c, 0, 2), kBassIns, 54);
      p.note(base + 8, kBass, chord_note(c, 2, 2), kBassIns, 48);
      continue;
    }
    // Eighths: root, root, octave, root, root, fifth, octave, fifth.
    static const std::array<int, 8> steps{0, 0, 3, 0, 0, 2, 3, 2};
    for (int k = 0; k < 8; ++k) {
      const int vol = k % 2 ? 44 : 54;
      p.note(base + 2 * k, kBass, chord_note(c, steps[static_cast<std::size_t>(k)], 2), kBassIns, vol);
    }
    // The eighths fill even rows only, so row 15 is free for this extra octave note leading into
    // the next bar.
    if (feel == Feel::kClimax) p.note(base + 15, kBass, chord_note(c, 3, 2), kBassIns, 40);
  }
}

void arpeggio(PatternBuilder& p, const Bars& bars, Feel feel, int vol) {
  static const std::array<int, 8> up_down{0, 1, 2, 3, 4, 3, 2, 1};
  const int every = feel == Feel::kBridge ? 2 : 1;
  for (int row = 0; row < kRows; row += every) {
    const Chord& c = bars[static_cast<std::size_t>(row / 16)];
    // Dividing by every keeps the figure whole at half speed: in the bridge, row 2 takes step 1
    // rather than skipping to step 2.
    const int step = up_down[static_cast<std::size_t>((row / every) % 8)];
    p.note(row, kArp, chord_note(c, step, 4), kTriangle, row % 4 == 0 ? vol : vol - 6);
  }
}

void drums(PatternBuilder& p, Feel feel, bool crash) {
  for (int bar = 0; bar < 4; ++bar) {
    const int base = bar * 16;
    const bool last = bar == 3;
    if (feel == Feel::kBridge) {
      p.note(base, kDrums, kC4, kKick, 60);
      p.note(base + 8, kDrums, kC4, kSnare, 52);
      for (int k = 0; k < 16; k += 4) p.note(base + k + 2, kHats, kC4, kClosedHat, 26);
      continue;
    }
    // The first half of the intro has just two kicks and closed hats in each bar.
    const bool light = feel == Feel::kIntro && bar < 2;
    p.note(base, kDrums, kC4, kKick, 62);
    p.note(base + 8, kDrums, kC4, kKick, 60);
    if (!light) {
      p.note(base + 10, kDrums, kC4, kKick, 50);
      p.note(base + 4, kDrums, kC4, kSnare, 56);
      p.note(base + 12, kDrums, kC4, kSnare, 56);
    }
    // With the snare already on row 12, the last four rows hit at 56, 36, 46 and 56.
    if (last && feel != Feel::kIntro) {
      // A roll into the next pattern.
      p.note(base + 13, kDrums, kC4, kSnare, 36);
      p.note(base + 14, kDrums, kC4, kSnare, 46);
      p.note(base + 15, kDrums, kC4, kSnare, 56);
    }
    const int step = feel == Feel::kClimax ? 1 : 2;
    for (int k = 0; k < 16; k += step) {
      // Quarters are loudest, then eighths; the value 16 is reached only when the climax plays
      // every row.
      const int vol = k % 4 == 0 ? 30 : (k % 2 == 0 ? 22 : 16);
      p.note(base + k, kHats, kC4, kClosedHat, vol);
    }
    // This must follow the loop, because it replaces the closed hat on row 14.
    if (!light) p.note(base + 14, kHats, kC4, kOpenHat, 20);
  }
  // The crash is a louder open hat and comes last, as it takes the place of the closed hat on row
  // 0.
  if (crash) p.note(0, kHats, kC4, kOpenHat, 44);
}

Pattern section(const Bars& bars, Feel feel, const std::string& lead, bool with_harmony, bool crash) {
  PatternBuilder p;
  bass_line(p, bars, feel);
  arpeggio(p, bars, feel, feel == Feel::kClimax ? 26 : 20);
  drums(p, feel, crash);
  if (!lead.empty()) p.melody(kLead, kPulse, feel == Feel::kBridge ? 44 : 46, lead);
  // harmony reads the lead channel, so it has to run after melody.
  if (with_harmony) p.harmony(kLead, kCounter, kSaw, 30);
  return p.done();
}

xm::Sample looped(const std::string& name, const synth::Wave& wave) {
  xm::Sample s;
  s.name = name;
  s.data = wave;
  s.loop_start = 0;
  // The loop spans the whole wave, and its nonzero length is what makes write_instrument mark the
  // sample as looped.
  s.loop_length = static_cast<uint32_t>(wave.size());
  s.relative_note = kCycleTranspose;
  return s;
}

xm::Sample one_shot(const std::string& name, const synth::Wave& wave, int8_t relative_note, int8_t finetune) {
  xm::Sample s;
  s.name = name;
  s.data = wave;
  s.relative_note = relative_note;
  s.finetune = finetune;
  return s;
}

// sustain is the index of the envelope point held while the note lasts, counted from 0; after a
// note-off, fadeout sets how fast the sound dies away.
Instrument tone(const std::string& name, xm::Sample sample, std::vector<xm::Envelope::Point> envelope, int sustain,
                uint16_t fadeout) {
  Instrument ins;
  ins.name = name;
  ins.samples.push_back(std::move(sample));
  ins.volume_envelope.points = std::move(envelope);
  ins.volume_envelope.sustain = sustain;
  ins.fadeout = fadeout;
  return ins;
}

// No envelope is given, so the decay comes from the sample itself.
Instrument hit(const std::string& name, xm::Sample sample) {
  Instrument ins;
  ins.name = name;
  ins.samples.push_back(std::move(sample));
  return ins;
}

}  // namespace

xm::Module make_varko_module() {
  xm::Module m;
  m.name = "VARKO II";
  m.channels = kChannels;
  // 12 ticks of 10 ms a row: the rows keep the pace of 6 ticks at 125 BPM,
  // and the effects, which start at the next tick, start sooner.
  m.speed = 12;
  // A tick lasts 2.5 / bpm seconds, so a row takes 120 ms and a pattern of 64 rows 7.68 seconds.
  m.bpm = 250;

  // 8363 Hz * 2^((-1 + 30/128) / 12) is 8000 Hz: the effects at note 60
  // play at the rate they were made at.
  constexpr int8_t kEffectTranspose = -1, kEffectFinetune = 30;
  // The two tuning values hold for 8000 Hz only, so a change of kEffectRate must stop the build
  // here.
  static_assert(kEffectRate == 8000);

  // All slots are made at once so that the effects keep their fixed numbers; the gaps remain
  // instruments without samples. Resizing later could invalidate the reference taken below.
  m.instruments.resize(98);
  auto& pulse = m.instruments[kPulse - 1];
  pulse = tone("pulse lead", looped("pulse 25%", synth::cycle(kCycle, synth::pulse_harmonics(15, 0.25), 0.6)),
               {{0, 0}, {4, 64}, {24, 46}, {80, 38}}, 3, 900);
  // Vibrato is set after the assignment from tone, which overwrites the whole instrument.
  pulse.vibrato_type = 0;
  pulse.vibrato_sweep = 48;
  pulse.vibrato_depth = 3;
  pulse.vibrato_rate = 5;
  m.instruments[kSaw - 1] = tone("saw voice", looped("saw", synth::cycle(kCycle, synth::saw_harmonics(14), 0.55)),
                                 {{0, 0}, {8, 56}, {40, 40}}, 2, 700);
  std::vector<double> bass = synth::saw_harmonics(8);
  // Index 0 is harmonic 1, so the steps of two raise the odd harmonics 1, 3, 5 and 7.
  for (std::size_t k = 0; k < bass.size(); k += 2) bass[k] *= 1.4;  // a hollow, square-ish edge
  m.instruments[kBassIns - 1] =
      tone("bass", looped("bass", synth::cycle(kCycle, bass, 0.7)), {{0, 64}, {12, 52}, {48, 36}}, 2, 2000);
  m.instruments[kTriangle - 1] =
      tone("triangle arp", looped("triangle", synth::cycle(kCycle, synth::triangle_harmonics(9), 0.6)),
           {{0, 64}, {10, 32}, {48, 12}}, 2, 1500);
  // A transposition of 12 doubles 8363 Hz, matching kDrumRate when the note is C-4.
  m.instruments[kKick - 1] = hit("kick", one_shot("kick", synth::kick(kDrumRate), 12, 0));
  m.instruments[kSnare - 1] = hit("snare", one_shot("snare", synth::snare(kDrumRate), 12, 0));
  m.instruments[kClosedHat - 1] = hit("closed hat", one_shot("closed hat", synth::closed_hat(kDrumRate), 12, 0));
  m.instruments[kOpenHat - 1] = hit("open hat", one_shot("open hat", synth::open_hat(kDrumRate), 12, 0));
  m.instruments[kLaserInstrument - 1] =
      hit("laser", one_shot("laser", synth::laser_zap(kEffectRate), kEffectTranspose, kEffectFinetune));
  m.instruments[kHitInstrument - 1] =
      hit("hit", one_shot("hit", synth::hit_burst(kEffectRate), kEffectTranspose, kEffectFinetune));
  m.instruments[kGunInstrument - 1] =
      hit("gun", one_shot("gun", synth::gun_shot(kEffectRate), kEffectTranspose, kEffectFinetune));

  const Bars intro{kAm, kAm, kF, kG}, verse{kAm, kF, kC, kG}, answer{kAm, kF, kG, kE}, rise{kDm, kAm, kF, kE},
      rise2{kDm, kAm, kBb, kE}, bridge{kF, kG, kEm, kAm};

  // Each quoted line of the melodies fills one bar of 16 rows and fits the chord of that bar in
  // its section.
  const std::string theme =
      "A4:2 C5:2 E5:4 D5:2 C5:2 B4:2 C5:2 "
      "A4:6 F4:2 A4:2 C5:2 F5:4 "
      "E5:2 D5:2 C5:2 E5:2 G5:6 E5:2 "
      "D5:8 B4:2 G4:2 B4:2 D5:2";
  const std::string reply =
      "A4:2 C5:2 E5:4 D5:2 C5:2 B4:2 C5:2 "
      "A4:4 C5:2 F5:2 E5:2 D5:2 C5:2 D5:2 "
      "B4:2 D5:2 G5:4 F5:2 E5:2 D5:2 B4:2 "
      "G#4:4 B4:4 E5:6 r:2";
  const std::string climb =
      "F5:3 E5:3 D5:2 A4:4 D5:4 "
      "E5:3 D5:3 C5:2 A4:8 "
      "C5:2 D5:2 F5:2 A5:4 G5:2 F5:2 E5:2 "
      "E5:6 D5:2 B4:4 G#4:4";
  const std::string climb2 =
      "F5:3 E5:3 D5:2 A4:4 D5:4 "
      "E5:3 D5:3 C5:2 A4:4 C5:2 E5:2 "
      "D5:4 F5:4 Bb5:4 A5:2 F5:2 "
      "E5:4 G#5:4 B5:6 r:2";
  const std::string glide =
      "A5:12 G5:4 "
      "B5:8 D6:4 B5:4 "
      "G5:12 E5:4 "
      "A5:14 r:2";
  const std::string flight =
      "E5:2 A5:2 C6:2 B5:2 A5:2 E5:2 C5:2 E5:2 "
      "F5:2 A5:2 C6:2 A5:2 F5:2 C5:2 A4:2 C5:2 "
      "G5:2 B5:2 D6:2 B5:2 G5:2 D5:2 B4:2 D5:2 "
      "E5:4 G#5:4 B5:4 E5:4";
  // Three and a half bars of rest, then four notes from row 56 lead into the theme.
  const std::string pickup = "r:16 r:16 r:16 r:8 E4:2 A4:2 C5:2 D5:2";

  // The position in this list is the number used in orders, so inserting a pattern means
  // renumbering them.
  m.patterns.push_back(section(intro, Feel::kIntro, pickup, false, false));    // 0
  m.patterns.push_back(section(verse, Feel::kDrive, theme, false, true));      // 1
  m.patterns.push_back(section(answer, Feel::kDrive, reply, false, false));    // 2
  m.patterns.push_back(section(rise, Feel::kDrive, climb, false, true));       // 3
  m.patterns.push_back(section(rise2, Feel::kDrive, climb2, false, false));    // 4
  m.patterns.push_back(section(bridge, Feel::kBridge, glide, false, true));    // 5
  m.patterns.push_back(section(verse, Feel::kDrive, theme, true, true));       // 6
  m.patterns.push_back(section(answer, Feel::kClimax, flight, false, false));  // 7
  // Theme and reply return after the climbs, then again in altered form after the bridge: pattern
  // 6 adds the second voice and 7 is the climax.
  m.orders = {0, 1, 2, 3, 4, 1, 2, 5, 6, 7};
  m.restart = 1;  // the intro plays once
  return m;
}

}  // namespace varko
