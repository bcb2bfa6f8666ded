/*
 * Measures what a conversion front end does by running it twice into a guarded output buffer, then
 * compares the kernel sets on what was gathered. Table rows and sizes give the buffer lengths, a
 * filler writes the input, and a PreparedContext carries sizes and controls into run_front_end,
 * which returns bytes and flags. expect_sets_agree uses the reference result as its baseline and
 * reports a mismatch with a position from first_difference. Output buffers pass from run to run
 * through one file-level list without locking, so runs belong on one thread at a time.
 */
#include "conversion_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

namespace orvtest {

std::string ConversionSetup::name() const
{
    std::ostringstream s;
    s << desc().name << " " << in_width << "x" << in_height << "->" << out_width << "x" << out_height;
    if (h_mirror)
        s << " h_mirror";
    if (v_mirror)
        s << " v_mirror";
    return s.str();
}

size_t input_bytes(ppl_input_kind input, int32_t in_width, uint32_t in_height)
{
    // Widened before multiplying, so the product is formed in size_t and not in 32 bits.
    const size_t pixels = static_cast<size_t>(in_width) * in_height;
    switch (input) {
    case PPL_IN_PACKED:
        return 2 * pixels;
    case PPL_IN_PACKED12:
        // Three bytes for every two pixels, dividing first: 64x2 is 128 pixels and gives 192
        // bytes, while an odd pixel count is rounded down.
        return pixels / 2 * 3;
    case PPL_IN_RGB24:
        return 3 * pixels;
    case PPL_IN_INTERLACED:
        return pixels; // in_height / 2 lines of 2 x in_width bytes
    case PPL_IN_BAYER:
        return pixels;
    }
    return 0;
}

size_t input_bytes(const ppl_conversion_desc &desc, int32_t in_width, uint32_t in_height)
{
    return input_bytes(desc.input, in_width, in_height);
}

size_t output_bytes(const ppl_conversion_desc &desc, int32_t out_width, uint32_t out_height)
{
    const size_t pixels = static_cast<size_t>(out_width) * out_height;
    switch (desc.output) {
    case PPL_OUT_I420:
        return pixels + pixels / 2;
    case PPL_OUT_RGB24:
        return 3 * pixels;
    case PPL_OUT_RGB32:
        return 4 * pixels;
    case PPL_OUT_YUYV:
    case PPL_OUT_UYVY:
        return 2 * pixels;
    }
    return 0;
}

// Does nothing when no snapshot was taken. A snapshot has the length of src, which make_input and
// copy_input both maintain.
void ConversionInput::restore()
{
    if (!raw_original.empty())
        std::memcpy(src->data(), raw_original.data(), raw_original.size());
}

InputFiller random_input(uint32_t seed)
{
    return [seed](uint8_t *data, size_t bytes, int which) {
        // Each buffer gets its own stream, so the three fields differ, yet the same seed and
        // number always repeat: seed 2, buffer 3 seeds the generator with 15841.
        std::mt19937 gen(seed * 7919u + static_cast<uint32_t>(which));
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(gen() >> 24);
    };
}

InputFiller zero_input()
{
    return [](uint8_t *data, size_t bytes, int) { std::memset(data, 0, bytes); };
}

ConversionInput make_input(ppl_input_kind input, int32_t in_width, uint32_t in_height, const InputFiller &fill,
                           size_t offset)
{
    ConversionInput in;
    const size_t bytes = input_bytes(input, in_width, in_height);
    auto make = [&](int which) {
        auto buf = std::make_unique<GuardedBuffer>(bytes, offset);
        fill(buf->data(), bytes, which);
        return buf;
    };
    if (input == PPL_IN_INTERLACED) {
        in.f0 = make(1);
        in.f1 = make(2);
        in.f2 = make(3);
    } else {
        in.src = make(0);
        // Taken after the fill, so restore() brings back the bytes the filler wrote.
        if (input == PPL_IN_BAYER)
            in.raw_original.assign(in.src->data(), in.src->data() + bytes);
    }
    return in;
}

ConversionInput make_input(const ConversionSetup &setup, const InputFiller &fill, size_t offset)
{
    ConversionInput in = make_input(setup.desc().input, setup.in_width, setup.in_height, fill, offset);
    // An any_size setup gets a snapshot too, so its source is rewritten before each pass; for
    // Bayer the first overload has already taken it.
    if (setup.any_size && in.raw_original.empty())
        in.raw_original.assign(in.src->data(), in.src->data() + in.src->size());
    return in;
}

ConversionInput copy_input(const ConversionInput &from, size_t offset)
{
    ConversionInput in;
    auto copy = [offset](const std::unique_ptr<GuardedBuffer> &b) -> std::unique_ptr<GuardedBuffer> {
        // Fields that the input kind doesn't use stay null in the copy, which is how run_front_end
        // tells them apart.
        if (!b)
            return nullptr;
        auto c = std::make_unique<GuardedBuffer>(b->size(), offset);
        std::memcpy(c->data(), b->data(), b->size());
        return c;
    };
    in.src = copy(from.src);
    in.f0 = copy(from.f0);
    in.f1 = copy(from.f1);
    in.f2 = copy(from.f2);
    in.raw_original = from.raw_original;
    return in;
}

// Sizes come first, then mirrors, then configure, so configure can override what was set before
// it. ok_ reports only the size call, and the controls are applied even if that call refused.
PreparedContext::PreparedContext(const ConversionSetup &setup)
{
    ctx_ = ppl_init();
    if (ctx_ == nullptr)
        return;
    // Only the input size is passed on this path; the setup's output size has no effect on the
    // context here.
    if (setup.desc().input == PPL_IN_BAYER || setup.any_size)
        ok_ = ppl_new_frame_size(ctx_, setup.in_width, static_cast<int32_t>(setup.in_height));
    else
        ok_ = ppl_new_frame_sizes(ctx_, setup.in_width, setup.in_height, setup.out_width, setup.out_height);
    ppl_set_h_mirror(ctx_, setup.h_mirror);
    ppl_set_v_mirror(ctx_, setup.v_mirror);
    if (setup.configure)
        setup.configure(ctx_);
}

PreparedContext::~PreparedContext()
{
    if (ctx_ != nullptr)
        ppl_free(ctx_);
}

ppl_front_end front_end_of(const ppl_conversion_desc &desc, int set)
{
    return set == 0 ? desc.ref : set == 1 ? desc.mmx : desc.sse2;
}

const char *set_name(int set)
{
    return set == 0 ? "reference" : set == 1 ? "8-byte set" : "16-byte set";
}

size_t set_offset(int set)
{
    return set == 2 ? 0 : set == 1 ? 8 : 3;
}

ppl_conversion conversion_named(const std::string &name)
{
    for (int c = 0; c < PPL_CONV_COUNT; ++c)
        if (name == ppl_conversions[c].name)
            return static_cast<ppl_conversion>(c);
    // This failure doesn't stop the test, so a valid row still has to be returned.
    ADD_FAILURE() << "no conversion named " << name;
    return static_cast<ppl_conversion>(0);
}

namespace {

// Output buffers kept for the next run of the same size and alignment: a fresh
// mapping for every run costs more than the conversion of a small frame. A
// buffer whose canary a run broke is not kept.
std::vector<std::unique_ptr<GuardedBuffer>> spare_outputs;

std::unique_ptr<GuardedBuffer> take_output(size_t bytes, size_t offset)
{
    // The size must match exactly, but the address only by remainder: a request for offset 72
    // accepts a buffer at remainder 8. The buffer leaves the list while in use and still holds old
    // bytes, so the caller must fill it.
    for (auto it = spare_outputs.begin(); it != spare_outputs.end(); ++it)
        if ((*it)->size() == bytes && reinterpret_cast<uintptr_t>((*it)->data()) % 64 == offset % 64) {
            std::unique_ptr<GuardedBuffer> b = std::move(*it);
            spare_outputs.erase(it);
            return b;
        }
    return std::make_unique<GuardedBuffer>(bytes, offset);
}

void give_back(std::unique_ptr<GuardedBuffer> b)
{
    if (!b->canary_intact())
        return;
    // At most four buffers are kept; the one returned longest ago is at the front and goes first.
    if (spare_outputs.size() >= 4)
        spare_outputs.erase(spare_outputs.begin());
    spare_outputs.push_back(std::move(b));
}

} // namespace

ConversionResult run_front_end(ppl_front_end fe, const ConversionSetup &setup, ConversionInput &input,
                               size_t dst_offset)
{
    PreparedContext prepared(setup);
    // A refused size is recorded and the run still goes ahead; only a null context ends it, with a
    // default result whose output is empty.
    EXPECT_TRUE(prepared.ok()) << setup.name() << ": sizes not accepted";
    if (prepared.get() == nullptr)
        return {};
    return run_front_end(fe, prepared.get(), setup.desc(), input, dst_offset);
}

ConversionResult run_front_end(ppl_front_end fe, ppl_context *ctx, const ppl_conversion_desc &desc,
                               ConversionInput &input, size_t dst_offset)
{
    ConversionResult r;
    // Sized from the context, not from a setup, because the context decides how much the front end
    // writes.
    const size_t bytes = output_bytes(desc, ctx->out_width, static_cast<uint32_t>(ctx->out_height));
    // Two fills are needed because one can't tell an unwritten byte from a written byte of equal
    // value. A skipped byte reads 0x00 after the first pass and 0xFF after the second, so the
    // passes differ there.
    const uint8_t prefill[2] = {0x00, 0xFF};
    // Every byte still the prefill: the first is, and each equals the next.
    auto all_prefill = [bytes](const uint8_t *o, uint8_t p) {
        // Comparing the block with itself shifted by one chains equality from the first byte to
        // the last. The zero test keeps bytes - 1 from wrapping.
        return bytes == 0 || (o[0] == p && std::memcmp(o, o + 1, bytes - 1) == 0);
    };
    r.untouched = true;
    std::unique_ptr<GuardedBuffer> output = take_output(bytes, dst_offset);
    GuardedBuffer &dst = *output;
    for (int pass = 0; pass < 2; ++pass) {
        // Both passes must see identical input, or a source altered in the first would look like
        // unwritten output.
        input.restore();
        dst.fill(prefill[pass]);
        ppl_frame frame{};
        frame.src = input.src ? input.src->data() : nullptr;
        frame.raw = desc.input == PPL_IN_BAYER ? input.src->data() : nullptr;
        frame.f0 = input.f0 ? input.f0->data() : nullptr;
        frame.f1 = input.f1 ? input.f1->data() : nullptr;
        frame.f2 = input.f2 ? input.f2->data() : nullptr;
        frame.dst = dst.data();
        // The U plane starts directly after the Y plane in the same buffer, the layout
        // first_difference assumes.
        if (desc.output == PPL_OUT_I420)
            frame.dst_u = dst.data() + ctx->out_pixels;
        const int32_t before = ctx->n_frame;
        const BOOLEAN result = fe(ctx, &frame);
        if (pass == 0) {
            r.result = result;
            r.n_frame_delta = ctx->n_frame - before;
            // Copied now because the second pass refills the same buffer.
            r.out.assign(dst.data(), dst.data() + bytes);
        } else {
            r.fully_written = bytes == 0 || std::memcmp(dst.data(), r.out.data(), bytes) == 0;
        }
        r.canaries_intact = r.canaries_intact && dst.canary_intact();
        r.untouched = r.untouched && all_prefill(dst.data(), prefill[pass]);
    }
    // dst must not be used after this, since a buffer with a broken canary is destroyed here.
    give_back(std::move(output));
    for (const auto *b : {&input.src, &input.f0, &input.f1, &input.f2})
        if (*b)
            r.canaries_intact = r.canaries_intact && (*b)->canary_intact();
    return r;
}

std::string first_difference(const ConversionSetup &setup, const std::vector<uint8_t> &a,
                             const std::vector<uint8_t> &b)
{
    if (a == b)
        return "";
    if (a.size() != b.size())
        return "sizes differ";
    size_t i = 0;
    while (i < a.size() && a[i] == b[i])
        ++i;
    if (i == a.size())
        return "";
    std::ostringstream s;
    s << "byte " << i << " (" << int(a[i]) << " vs " << int(b[i]) << ")";
    // Positions are derived from the setup's output size, so it must equal the size the context
    // ran with.
    const size_t w = static_cast<size_t>(setup.out_width), h = setup.out_height;
    switch (setup.desc().output) {
    case PPL_OUT_I420:
        // For 8x4, Y is bytes 0-31, U 32-39 and V 40-47. Byte 37 is 5 into U, whose rows are 4
        // wide: row 1, column 1.
        if (i < w * h)
            s << ": Y row " << i / w << " column " << i % w;
        else if (i < w * h + w * h / 4)
            s << ": U row " << (i - w * h) / (w / 2) << " column " << (i - w * h) % (w / 2);
        else
            s << ": V row " << (i - w * h - w * h / 4) / (w / 2) << " column " << (i - w * h - w * h / 4) % (w / 2);
        break;
    case PPL_OUT_RGB24:
        s << ": memory line " << i / (3 * w) << " pixel " << i % (3 * w) / 3;
        break;
    case PPL_OUT_RGB32:
        s << ": memory line " << i / (4 * w) << " pixel " << i % (4 * w) / 4;
        break;
    case PPL_OUT_YUYV:
    case PPL_OUT_UYVY:
        s << ": line " << i / (2 * w) << " pixel " << i % (2 * w) / 2;
        break;
    }
    return s.str();
}

ConversionResult expect_sets_agree(const ConversionSetup &setup, ConversionInput &input,
                                   std::vector<size_t> dst_offsets)
{
    const ppl_conversion_desc &desc = setup.desc();
    // One reference run at offset 0 serves every comparison, whatever offsets are asked for.
    ConversionResult ref = run_front_end(desc.ref, setup, input, 0);
    EXPECT_TRUE(ref.canaries_intact) << setup.name() << ": reference wrote outside its output";
    for (int set = 1; set <= 2; ++set) {
        const ppl_front_end fe = front_end_of(desc, set);
        if (fe == nullptr) {
            ADD_FAILURE() << setup.name() << ": no front end in the " << set_name(set);
            // Moves on so that a missing front end in one set doesn't hide results of the other.
            continue;
        }
        for (size_t offset : dst_offsets) {
            const ConversionResult r = run_front_end(fe, setup, input, offset);
            const std::string where = setup.name() + ", " + set_name(set) + ", output at 64k+" +
                                      std::to_string(offset);
            EXPECT_TRUE(r.canaries_intact) << where << ": wrote outside its output";
            // Agreement is all that is checked: a conversion refused alike by every set passes, so
            // a test that needs real output should inspect the returned result.
            EXPECT_EQ(r.result, ref.result) << where;
            EXPECT_EQ(r.n_frame_delta, ref.n_frame_delta) << where;
            EXPECT_EQ(r.fully_written, ref.fully_written) << where;
            EXPECT_EQ(r.untouched, ref.untouched) << where;
            // Comparing the text with "" makes a failure print the position rather than two whole
            // frames.
            EXPECT_EQ(first_difference(setup, ref.out, r.out), "") << where;
        }
    }
    return ref;
}

} // namespace orvtest
