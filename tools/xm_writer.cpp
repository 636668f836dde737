/*
 * Turns a Module into the bytes of an XM file, in memory. write_module checks the limits of the
 * whole song first, then writes the header, the patterns and the instruments in the order the
 * format demands. All parts append to one Out buffer, whose numbers are little-endian; the one
 * value not known in advance, a pattern's packed size, is filled in afterwards. Input outside the
 * checked limits raises std::invalid_argument, so no partial result is returned.
 */
#include "tools/xm_writer.h"

#include <algorithm>
#include <stdexcept>

namespace varko::xm {

namespace {

class Out {
 public:
  void u8(unsigned v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // A fixed-width text field, padded with zeros (or cut).
  void text(const std::string& s, std::size_t width, uint8_t pad = 0) {
    for (std::size_t k = 0; k < width; ++k) u8(k < s.size() ? static_cast<uint8_t>(s[k]) : pad);
  }
  void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
  std::size_t size() const { return bytes.size(); }
  // Overwrites two bytes already written; both must exist, as nothing is appended or checked here.
  void put_u16_at(std::size_t at, unsigned v) {
    bytes[at] = static_cast<uint8_t>(v & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  std::vector<uint8_t> bytes;
};

void write_pattern(Out& out, const Pattern& pattern, int channels) {
  if (pattern.rows < 1 || pattern.rows > 256) throw std::invalid_argument("pattern rows");
  // Cells are expected row by row, with all channels of a row together.
  if (pattern.cells.size() != static_cast<std::size_t>(pattern.rows * channels))
    throw std::invalid_argument("pattern cells");
  out.u32(9);  // header length
  out.u8(0);   // packing type
  out.u16(static_cast<unsigned>(pattern.rows));
  // Remembers where the size field lies, since the packed length is known only after the loop.
  const std::size_t size_at = out.size();
  out.u16(0);
  const std::size_t start = out.size();
  for (const Cell& cell : pattern.cells) {
    // Packed: a flag byte says which of the five fields follow.
    unsigned flags = 0x80;
    // Zero means absent. A lead note 58 with instrument 1 and volume 0x3E is packed as 0x87 and
    // three bytes, while an empty cell takes the single byte 0x80.
    if (cell.note) flags |= 0x01;
    if (cell.instrument) flags |= 0x02;
    if (cell.volume) flags |= 0x04;
    if (cell.effect) flags |= 0x08;
    if (cell.parameter) flags |= 0x10;
    out.u8(flags);
    if (cell.note) out.u8(cell.note);
    if (cell.instrument) out.u8(cell.instrument);
    if (cell.volume) out.u8(cell.volume);
    if (cell.effect) out.u8(cell.effect);
    if (cell.parameter) out.u8(cell.parameter);
  }
  const std::size_t packed = out.size() - start;
  // The size field has 16 bits, so a larger pattern is refused rather than given a truncated size.
  if (packed > 0xFFFF) throw std::invalid_argument("pattern too large");
  out.put_u16_at(size_at, static_cast<unsigned>(packed));
}

void write_instrument(Out& out, const Instrument& ins) {
  // An instrument without samples has only the short header: 4 + 22 + 1 + 2 = 29 bytes. It still
  // has to be written to keep the numbers of those after it.
  if (ins.samples.empty()) {
    out.u32(29);
    out.text(ins.name, 22);
    out.u8(0);
    out.u16(0);
    return;
  }
  if (ins.samples.size() > 16) throw std::invalid_argument("too many samples");
  if (ins.volume_envelope.points.size() > 12) throw std::invalid_argument("envelope too long");
  // The size counts itself and everything up to the first sample header, so adding or dropping a
  // field below means changing it.
  out.u32(263);
  out.text(ins.name, 22);
  out.u8(0);
  out.u16(static_cast<unsigned>(ins.samples.size()));
  out.u32(40);    // sample header size
  out.zeros(96);  // every key plays sample 0
  for (int k = 0; k < 12; ++k) {
    if (k < static_cast<int>(ins.volume_envelope.points.size())) {
      out.u16(ins.volume_envelope.points[static_cast<std::size_t>(k)].tick);
      out.u16(ins.volume_envelope.points[static_cast<std::size_t>(k)].value);
    } else {
      // Unused points are filled with four zero bytes, as the table has room for exactly 12.
      out.u32(0);
    }
  }
  out.zeros(48);  // no panning envelope
  const auto& env = ins.volume_envelope;
  out.u8(static_cast<unsigned>(env.points.size()));
  out.u8(0);
  out.u8(env.sustain >= 0 ? static_cast<unsigned>(env.sustain) : 0);
  out.u8(0);
  out.u8(0);  // volume loop start, end
  out.u8(0);
  out.u8(0);
  out.u8(0);  // panning sustain, loop start, end
  unsigned type = 0;
  if (!env.points.empty()) type |= 1;
  // A negative sustain means none: the index above is written as 0, and this bit stays clear so
  // that it is ignored.
  if (env.sustain >= 0) type |= 2;
  out.u8(type);
  out.u8(0);
  out.u8(ins.vibrato_type);
  out.u8(ins.vibrato_sweep);
  out.u8(ins.vibrato_depth);
  out.u8(ins.vibrato_rate);
  out.u16(ins.fadeout);
  out.zeros(22);
  // All sample headers come before any sample data, hence two loops over the same list.
  for (const Sample& s : ins.samples) {
    // Lengths are in bytes for 16-bit samples.
    out.u32(static_cast<uint32_t>(s.data.size() * 2));
    out.u32(s.loop_start * 2);
    out.u32(s.loop_length * 2);
    out.u8(s.volume);
    out.u8(static_cast<uint8_t>(s.finetune));
    // 0x10 marks 16-bit data and 1 a forward loop.
    out.u8((s.loop_length ? 1u : 0u) | 0x10u);
    out.u8(s.panning);
    out.u8(static_cast<uint8_t>(s.relative_note));
    out.u8(0);
    out.text(s.name, 22);
  }
  for (const Sample& s : ins.samples) {
    int16_t previous = 0;
    for (int16_t v : s.data) {
      // Samples are stored as differences: 100, 300, -200 becomes 100, 200, -500. A step too large
      // for 16 bits wraps, such as 60000 to -5536, and wraps back when the reader sums in 16 bits.
      out.u16(static_cast<uint16_t>(static_cast<int16_t>(v - previous)));
      previous = v;
    }
  }
}

}  // namespace

std::vector<uint8_t> write_module(const Module& module) {
  if (module.channels < 2 || module.channels > 32 || module.channels % 2) throw std::invalid_argument("channels");
  if (module.orders.empty() || module.orders.size() > 256) throw std::invalid_argument("orders");
  if (module.patterns.empty() || module.patterns.size() > 256) throw std::invalid_argument("patterns");
  if (module.instruments.size() > 128) throw std::invalid_argument("instruments");
  // Checked before any output, so that the play order cannot point past the patterns written.
  for (uint8_t order : module.orders)
    if (order >= module.patterns.size()) throw std::invalid_argument("order names a missing pattern");

  Out out;
  out.text("Extended Module: ", 17);
  out.text(module.name, 20);
  out.u8(0x1A);
  out.text(module.tracker, 20);
  out.u16(0x0104);
  // The count includes this field: 4 bytes, eight 16-bit values and the 256-byte order table.
  out.u32(276);  // header size from here on
  out.u16(static_cast<unsigned>(module.orders.size()));
  out.u16(static_cast<unsigned>(module.restart));
  out.u16(static_cast<unsigned>(module.channels));
  out.u16(static_cast<unsigned>(module.patterns.size()));
  out.u16(static_cast<unsigned>(module.instruments.size()));
  out.u16(1);  // linear frequency table
  out.u16(static_cast<unsigned>(module.speed));
  out.u16(static_cast<unsigned>(module.bpm));
  // The table has a fixed size; entries past the song length are zero.
  for (std::size_t k = 0; k < 256; ++k) out.u8(k < module.orders.size() ? module.orders[k] : 0);
  for (const Pattern& p : module.patterns) write_pattern(out, p, module.channels);
  for (const Instrument& ins : module.instruments) write_instrument(out, ins);
  return out.bytes;
}

}  // namespace varko::xm
