// Initial tree and rebuild of the LZH model; the per-symbol update is
// inline in the header because both coders' inner loops call it.
#include "archiver/lzh/lzh_model.h"

#include <cstring>

#include "platform/exceptions.h"

namespace kolt {

void LzhThrowOutOfMemory() {
  throw EOutOfMemory("Out of memory for the LZH working blocks");
}

void LzhInitModel(LzhModel& m) {
  for (unsigned i = 0; i < kLzhSymbols; ++i) {
    m.freq[i] = 1;
    m.child[i] = static_cast<std::uint16_t>(i + kLzhLeafMark);
    m.parent[i + kLzhLeafMark] = static_cast<std::uint16_t>(i);
  }
  unsigned i = 0;
  for (unsigned j = kLzhSymbols; j < kLzhNodes; ++j, i += 2) {
    m.freq[j] = static_cast<std::uint16_t>(m.freq[i] + m.freq[i + 1]);
    m.child[j] = static_cast<std::uint16_t>(i);
    m.parent[i] = m.parent[i + 1] = static_cast<std::uint16_t>(j);
  }
  m.freq[kLzhNodes] = 0xFFFF;
  m.parent[kLzhRoot] = 0;
}

void LzhRebuildModel(LzhModel& m) {
  // Leaves to the bottom, in their present order, halved upward so none
  // drops to 0.
  unsigned j = 0;
  for (unsigned i = 0; i < kLzhNodes; ++i) {
    if (m.child[i] >= kLzhLeafMark) {
      m.freq[j] = static_cast<std::uint16_t>((m.freq[i] + 1u) / 2u);
      m.child[j] = m.child[i];
      ++j;
    }
  }
  // Pair them bottom-up, inserting each new node after its equals.
  unsigned i = 0;
  for (j = kLzhSymbols; j < kLzhNodes; ++j, i += 2) {
    auto f = static_cast<std::uint16_t>(m.freq[i] + m.freq[i + 1]);
    m.freq[j] = f;
    unsigned k = j - 1;
    while (m.freq[k] > f) --k;
    ++k;
    std::size_t n = j - k;
    std::memmove(&m.freq[k + 1], &m.freq[k], n * sizeof m.freq[0]);
    std::memmove(&m.child[k + 1], &m.child[k], n * sizeof m.child[0]);
    m.freq[k] = f;
    m.child[k] = static_cast<std::uint16_t>(i);
  }
  for (i = 0; i < kLzhNodes; ++i) {
    unsigned k = m.child[i];
    if (k >= kLzhLeafMark) {
      m.parent[k] = static_cast<std::uint16_t>(i);
    } else {
      m.parent[k] = m.parent[k + 1] = static_cast<std::uint16_t>(i);
    }
  }
}

}  // namespace kolt
