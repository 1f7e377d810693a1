// ArchiveTail: an archive as the expansion would see it from one entry on.
//
// An extraction goes on past an entry the component refuses (it raises for
// a name with ".." and for one the 255-character cut would move) by
// handing it the rest of the archive under an archive header of its own:
// the original header with TotalSize lowered by what the expansion had
// counted, so its stopping rule holds as if it had never stopped.
#pragma once

#include <cstdint>

#include "../../platform/streams.h"
#include "../archive_format.h"

namespace kolt::api {

class ArchiveTail : public TStream {
 public:
  // The stream's bytes from offset `from` (an entry header), behind header.
  ArchiveTail(TStream& base, const TArchiveHeader& header, std::int64_t from);

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;
  std::string Describe() const override { return base_.Describe(); }

  // Offset in the underlying stream of this view's position.
  std::int64_t base_position() const { return from_ + position_ - kHeader; }

 private:
  static constexpr std::int64_t kHeader = static_cast<std::int64_t>(kArchiveHeaderSize);
  TStream& base_;                            // the archive file
  std::uint8_t header_[kArchiveHeaderSize];  // the header this view begins with
  std::int64_t from_;                        // offset in base_ that follows header_
  std::int64_t position_ = 0;                // position in the view
};

}  // namespace kolt::api
