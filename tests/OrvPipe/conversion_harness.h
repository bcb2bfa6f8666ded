#pragma once
// Runs OrvPipe conversions through the reference, the 8-byte and the 16-byte
// kernel sets on guarded buffers and compares them byte for byte: one harness
// for every input kind (progressive source, three interlaced fields, a Bayer
// raw frame), since every front end has the one shape (context, frame record).
//
// A conversion is named by its row of the table of front ends
// (ppl_conversion). The harness makes guarded input buffers for a row's input
// kind (make_input; copy_input moves them to another alignment), and runs a
// front end into a guarded output buffer twice, once over zero bytes and once
// over 0xFF bytes, so that every byte the conversion leaves unwritten shows;
// writes outside the output, or into an input, break a canary. A run takes
// either a fresh context prepared for the sizes and controls of a
// ConversionSetup, or a context the test has set up itself.
//
// Typical uses: a parity test builds a ConversionSetup and calls
// expect_sets_agree; a test of worked values runs one set's front end with
// run_front_end and reads ConversionResult::out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "ppl_convert.h"

namespace orvtest {

struct ConversionSetup {
    ConversionSetup(ppl_conversion c, int32_t in_w, uint32_t in_h, int32_t out_w, uint32_t out_h)
        : conv(c), in_width(in_w), in_height(in_h), out_width(out_w), out_height(out_h)
    {
    }

    ppl_conversion conv;
    int32_t in_width;
    uint32_t in_height;
    int32_t out_width;
    uint32_t out_height;
    bool h_mirror = false;
    bool v_mirror = false;
    // Set the sizes with ppl_new_frame_size (any size it accepts; the output
    // follows the stored decimation) instead of the table of pairs.
    bool any_size = false;
    // Further controls (threshold, decimation for Bayer, ...), applied after the sizes.
    std::function<void(ppl_context *)> configure;

    const ppl_conversion_desc &desc() const { return ppl_conversions[conv]; }
    std::string name() const;
};

// Bytes of one input buffer (one field for interlaced input) and of the output.
size_t input_bytes(ppl_input_kind input, int32_t in_width, uint32_t in_height);
size_t input_bytes(const ppl_conversion_desc &desc, int32_t in_width, uint32_t in_height);
size_t output_bytes(const ppl_conversion_desc &desc, int32_t out_width, uint32_t out_height);

// Guarded input buffers of a conversion.
struct ConversionInput {
    std::unique_ptr<GuardedBuffer> src; // progressive and Bayer input
    std::unique_ptr<GuardedBuffer> f0, f1, f2;

    // A copy of the Bayer raw frame is restored before every run (the Bayer
    // paths correct it in place).
    std::vector<uint8_t> raw_original;
    void restore();
};

// Fills buffer `which` (0 src, 1 f0, 2 f1, 3 f2) of `bytes` bytes.
using InputFiller = std::function<void(uint8_t *data, size_t bytes, int which)>;

// Pseudo-random bytes from a seed.
InputFiller random_input(uint32_t seed);
// Zero bytes.
InputFiller zero_input();

// Input buffers of this kind and size, each at an address with remainder
// `offset` mod 64.
ConversionInput make_input(ppl_input_kind input, int32_t in_width, uint32_t in_height, const InputFiller &fill,
                           size_t offset = 0);
// The same for the setup's conversion and sizes.
ConversionInput make_input(const ConversionSetup &setup, const InputFiller &fill, size_t offset = 0);
// A copy of the buffers at another remainder.
ConversionInput copy_input(const ConversionInput &from, size_t offset);

// A ready context: taken from the pool, sized by ppl_new_frame_sizes (or
// ppl_new_frame_size for Bayer input), mirrors and `configure` applied;
// returned to the pool at the end.
class PreparedContext {
public:
    explicit PreparedContext(const ConversionSetup &setup);
    ~PreparedContext();
    PreparedContext(const PreparedContext &) = delete;
    PreparedContext &operator=(const PreparedContext &) = delete;
    ppl_context *get() const { return ctx_; }
    bool ok() const { return ok_; }

private:
    ppl_context *ctx_ = nullptr;
    bool ok_ = false;
};

struct ConversionResult {
    BOOLEAN result = FALSE;
    std::vector<uint8_t> out; // the output of the run over zero bytes
    bool fully_written = false; // both runs gave the same bytes
    bool untouched = false;     // both runs left the output as it was
    bool canaries_intact = true; // of the output and of every input buffer
    int32_t n_frame_delta = 0;
};

// Runs front end `fe` for `setup` (a fresh prepared context) on `input`, into
// an output buffer at remainder `dst_offset` mod 64.
ConversionResult run_front_end(ppl_front_end fe, const ConversionSetup &setup, ConversionInput &input,
                               size_t dst_offset);
// The same on `ctx` as it stands, for conversion `desc`: the output buffer has
// the context's output size. Frames are counted on the context (twice).
ConversionResult run_front_end(ppl_front_end fe, ppl_context *ctx, const ppl_conversion_desc &desc,
                               ConversionInput &input, size_t dst_offset);

// The kernel sets: 0 reference, 1 the 8-byte set, 2 the 16-byte set.
inline constexpr int kSets[] = {0, 1, 2};
ppl_front_end front_end_of(const ppl_conversion_desc &desc, int set);
const char *set_name(int set);
// The remainder mod 64 of the buffers a set is given where alignment is the
// point: the 16-byte set 16-byte aligned buffers, the 8-byte set buffers 8-byte
// but not 16-byte aligned, the reference odd addresses.
size_t set_offset(int set);
// The row of the table with this name (a failure, and row 0, when none has it).
ppl_conversion conversion_named(const std::string &name);

// Runs the three front ends at every output offset and expects each result
// (value, bytes, written and untouched state, frame count) to equal the
// reference's, with intact canaries. Returns the reference's result.
ConversionResult expect_sets_agree(const ConversionSetup &setup, ConversionInput &input,
                                   std::vector<size_t> dst_offsets = {0, 8});

// Where two outputs first differ, as text (plane, row and column), or "".
std::string first_difference(const ConversionSetup &setup, const std::vector<uint8_t> &a,
                             const std::vector<uint8_t> &b);

} // namespace orvtest
