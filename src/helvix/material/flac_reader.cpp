// The FLAC reader, over the system's FLAC decoder fed from a byte source.

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <string>

#include "helvix/material/audio_reader.h"

namespace vesk::helvix {
namespace {

// Decodes a FLAC stream on demand into interleaved floats. read_frames steps the decoder, which
// calls back into on_read for bytes and on_write with samples; these collect in decoded_, from
// which read_frames serves its caller. Callbacks can only return status codes, so they leave the
// reason in error_, which is looked at after each decoder step. open must succeed before
// read_frames, because it sets the channel count that read_frames divides by.
class FlacReader final : public AudioReader {
 public:
  FlacReader(std::unique_ptr<ByteSource> source, std::uint64_t file_bytes)
      : source_(std::move(source)), decoder_(FLAC__stream_decoder_new()) {
    info_.file_bytes = file_bytes;
    info_.container = ContainerKind::Flac;
  }
  ~FlacReader() override {
    // Runs while source_ is still alive, as members are destroyed only after the destructor's
    // body.
    if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
  }
  // A copy would delete the same decoder twice, and the callbacks hold this object's address.
  FlacReader(const FlacReader&) = delete;
  FlacReader& operator=(const FlacReader&) = delete;

  // Reads the stream header and metadata; the failure text, or none.
  std::optional<std::string> open() {
    if (decoder_ == nullptr) return "the decoder could not be created";
    if (FLAC__stream_decoder_init_stream(decoder_, &FlacReader::on_read, &FlacReader::on_seek, &FlacReader::on_tell,
                                         &FlacReader::on_length, &FlacReader::on_eof, &FlacReader::on_write,
                                         &FlacReader::on_metadata, &FlacReader::on_error,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return "the decoder could not be started";
    // The source may have been read already, so decoding starts from its first byte whatever its
    // position was.
    if (!source_->seek(0)) return "read error";
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(decoder_);
    // Looked at before ok: the decoder can report an error through on_error and still return
    // success, and this text says more than the decoder's state.
    if (error_) return *error_;
    if (!ok) return state_text();
    // Without stream information channels_ would stay 0 and read_frames would divide by zero.
    if (!have_info_) return std::string("the stream has no stream information");
    return std::nullopt;
  }

  const AudioInfo& info() const noexcept override { return info_; }

  // Appends to out and returns fewer than max_frames only when the stream ends, so 0 means the
  // end. Frames left over from a block wait for the next call: with blocks of 4096 and a request
  // for 5000, it takes 4096, then 904, and keeps 3192.
  MaterialResult<std::size_t> read_frames(std::vector<float>& out, std::size_t max_frames) override {
    std::size_t delivered = 0;
    while (delivered < max_frames) {
      // read_at_ and decoded_.size() count single samples, hence the division to get whole frames.
      const std::size_t left = (decoded_.size() - read_at_) / channels_;
      if (left > 0) {
        const std::size_t k = std::min(left, max_frames - delivered);
        out.insert(out.end(), decoded_.begin() + static_cast<std::ptrdiff_t>(read_at_),
                   decoded_.begin() + static_cast<std::ptrdiff_t>(read_at_ + k * channels_));
        read_at_ += k * channels_;
        delivered += k;
        continue;
      }
      // Tested only once the buffer is drained, so samples delivered by the last decoder step are
      // still handed out.
      if (end_of_stream_) break;
      decoded_.clear();
      read_at_ = 0;
      // One step may yield an audio frame, a metadata block or nothing, so the loop goes round
      // again instead of expecting samples. decoded_ therefore holds at most one FLAC frame.
      const bool ok = FLAC__stream_decoder_process_single(decoder_);
      if (error_) return unreadable("FLAC: " + *error_);
      if (!ok) return unreadable("FLAC: " + state_text());
      if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) {
        end_of_stream_ = true;
        // A file rewritten, cut or grown while it was decoded is no stream of one file.
        if (!source_->unchanged()) return unreadable("FLAC: read error: the file changed while it was read");
      }
    }
    return delivered;
  }

 private:
  std::string state_text() const { return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)]; }

  static FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* data) {
    auto* self = static_cast<FlacReader*>(data);
    // The decoder passes the buffer's capacity in bytes and expects the count back in it.
    // read_full stops short only at the end, so a count of 0 can be reported as the end of the
    // stream.
    const Result<std::size_t> got = read_full(*self->source_, buffer, *bytes);
    if (!got) {
      self->error_ = "read error: " + got.error();
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = *got;
    return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderSeekStatus on_seek(const FLAC__StreamDecoder*, FLAC__uint64 at, void* data) {
    auto* self = static_cast<FlacReader*>(data);
    return self->source_->seek(at) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  }
  static FLAC__StreamDecoderTellStatus on_tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* data) {
    *at = static_cast<FlacReader*>(data)->source_->tell();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderLengthStatus on_length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
    *length = static_cast<FlacReader*>(data)->source_->size();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  static FLAC__bool on_eof(const FLAC__StreamDecoder*, void* data) {
    const auto* self = static_cast<FlacReader*>(data);
    return self->source_->tell() >= self->source_->size();
  }
  static FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data) {
    auto* self = static_cast<FlacReader*>(data);
    // A frame after skipped bytes shows that the gap was not just trailing data, so the lost sync
    // that on_error let pass becomes a failure now.
    if (self->lost_sync_) {
      if (!self->error_) self->error_ = FLAC__StreamDecoderErrorStatusString[FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC];
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The buffer is interleaved with a fixed channels_; a frame with another count would break the
    // indexing of buffer and the frame arithmetic in read_frames.
    if (frame->header.channels != self->channels_) {
      self->error_ = "a frame's channel count differs from the stream's";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t n = frame->header.blocksize;
    self->decoded_frames_ += n;
    // Full scale is 2 to the power bits - 1. At 16 bits that is 32768, so -32768 becomes -1.0 and
    // 32767 just under 1.0. Dividing as double keeps 32-bit samples exact until the final cast.
    const double scale = std::ldexp(1.0, static_cast<int>(self->bits_) - 1);
    const std::size_t base = self->decoded_.size();
    self->decoded_.resize(base + n * self->channels_);
    float* out = self->decoded_.data() + base;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < self->channels_; ++c)
        out[i * self->channels_ + c] = static_cast<float>(static_cast<double>(buffer[c][i]) / scale);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
    auto* self = static_cast<FlacReader*>(data);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO || self->have_info_) return;
    const FLAC__StreamMetadata_StreamInfo& s = m->data.stream_info;
    self->have_info_ = true;
    self->info_.sample_rate = s.sample_rate;
    self->info_.channels = static_cast<std::uint16_t>(s.channels);
    self->info_.bits = static_cast<std::uint16_t>(s.bits_per_sample);
    // FLAC states 0 when the total is unknown; frames then stays empty, so that it is not taken
    // for an empty file.
    if (s.total_samples != 0) self->info_.frames = s.total_samples;
    self->channels_ = s.channels;
    self->bits_ = s.bits_per_sample;
  }
  static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto* self = static_cast<FlacReader*>(data);
    // Bytes after the last frame (a tag a tagger appended, padding) make the decoder lose sync on
    // its way to the end of the stream. That is no error when every frame the header states is in
    // (or it states none), unless a frame follows the bytes it skipped.
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && self->have_info_ &&
        self->decoded_frames_ >= self->info_.frames.value_or(0)) {
      // Example: if the header states 100000 frames, losing sync after 98304 is an error, but
      // after 100000 it is only noted here. With no stated count the comparison is against 0 and
      // holds at any point.
      self->lost_sync_ = true;
      return;
    }
    // Keeps the first error, since later ones may merely follow from it.
    if (!self->error_) self->error_ = FLAC__StreamDecoderErrorStatusString[status];
  }

  std::unique_ptr<ByteSource> source_;
  FLAC__StreamDecoder* decoder_;
  AudioInfo info_;
  std::vector<float> decoded_;
  // Index in decoded_ of the next sample to hand out; reset together with the buffer.
  std::size_t read_at_ = 0;
  std::size_t channels_ = 0;
  std::uint32_t bits_ = 16;
  bool have_info_ = false;
  bool end_of_stream_ = false;
  std::uint64_t decoded_frames_ = 0;  // frames the decoder has handed over
  bool lost_sync_ = false;            // it then skipped bytes that were no frame
  std::optional<std::string> error_;
};

}  // namespace

MaterialResult<std::unique_ptr<AudioReader>> read_flac(std::unique_ptr<ByteSource> source, std::uint64_t file_bytes) {
  auto reader = std::make_unique<FlacReader>(std::move(source), file_bytes);
  // The checks below need the fields that on_metadata fills in during open, so they cannot come
  // earlier.
  if (auto failure = reader->open()) return unreadable("FLAC: " + *failure);
  const AudioInfo& info = reader->info();
  if (auto c = check_channels(info.channels); !c) return c.error();
  if (info.sample_rate == 0) return unreadable("sample rate 0");
  if (info.bits < 8 || info.bits > 32) return unreadable("FLAC at " + std::to_string(info.bits) + " bits is not supported");
  return std::unique_ptr<AudioReader>(std::move(reader));
}

}  // namespace vesk::helvix
