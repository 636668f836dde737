#pragma once
// A FastTracker 2 (XM) module put together in memory and written out as the
// file format has it: header, order list, packed patterns, instruments with
// delta-encoded 16-bit samples.
#include <cstdint>
#include <string>
#include <vector>

namespace varko::xm {

// XM note numbers: 1 is C-0, 49 is C-4; 97 lets the note go.
constexpr uint8_t kNoteOff = 97;

struct Sample {
  std::string name;
  std::vector<int16_t> data;
  uint32_t loop_start = 0;   // in sample frames
  uint32_t loop_length = 0;  // 0: plays once
  uint8_t volume = 64;
  int8_t finetune = 0;       // 1/128 of a semitone
  int8_t relative_note = 0;  // semitones above C-4 at 8363 Hz
  uint8_t panning = 128;
};

struct Envelope {
  struct Point {
    uint16_t tick, value;  // value 0..64
  };
  std::vector<Point> points;  // at most 12
  int sustain = -1;           // point index, -1 for none
};

struct Instrument {
  std::string name;
  std::vector<Sample> samples;  // empty: an unused instrument slot
  Envelope volume_envelope;
  uint16_t fadeout = 0;  // volume lost per tick after the note is let go
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
};

struct Cell {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
  bool empty() const { return note == 0 && instrument == 0 && volume == 0 && effect == 0 && parameter == 0; }
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows * channels, row by row
};

struct Module {
  std::string name;
  std::string tracker = "varko_datagen";
  int channels = 8;  // even, 2..32
  int speed = 6;     // ticks per row
  int bpm = 125;
  int restart = 0;  // order index the song loops back to
  std::vector<uint8_t> orders;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;  // instrument 1 first
};

std::vector<uint8_t> write_module(const Module& module);

}  // namespace varko::xm
