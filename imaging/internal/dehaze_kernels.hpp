// The dehaze filter's inner loops, one file per instruction set. imaging/dehaze.cpp builds the
// tables, checks arguments, splits the work and picks which of these runs; the kernels only
// walk pointers. Each vector kernel gives the same bytes as its plain counterpart in
// dehaze_kernels_scalar.cpp; one that stops short of a row's end says how far it got, and the
// plain one does the rest.
//
//   dehaze_kernels_scalar.cpp     plain loops: every row tail and every fallback
//   dehaze_kernels_sse41.cpp      the affine transmission step (needs pmulld)
//   dehaze_kernels_avx2.cpp       recovery through AVX2 gathers, picked at run time
//   dehaze_kernels_universal.cpp  OpenCV universal intrinsics, 128 bits wide
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/internal/dehaze_pipeline.hpp"

namespace lumora::detail::dehaze {

// The transmission table as one affine step, t8 = (k - d * m) >> 23 in 32-bit integers, when
// some m and k reproduce all 256 entries (found by search; the rule is a truncated affine
// function of d, so they exist unless w pushes values out of 0..255). Lets the pass run
// four pixels per multiply instead of one table load per byte.
struct AffineTransmission {
    bool exact = false;
    std::int32_t m = 0, k = 0;
};
inline constexpr int kAffineShift = 23;

// One recovery table per value of A: entry [t8 * 256 + value] is recoveredByte(value, t8, A).
// Three bytes of padding: the gathering loop reads whole 32-bit words at byte offsets.
using RecoveryTable = std::array<std::uint8_t, 256 * 256 + 3>;

// Counts bytes into four interleaved tables: runs of one value (maps are smooth) would
// otherwise make each increment wait on the one before.
class ByteCounter {
public:
    void add(const std::uint8_t* p, int n) {
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            ++c_[0][w & 0xff];
            ++c_[1][(w >> 8) & 0xff];
            ++c_[2][(w >> 16) & 0xff];
            ++c_[3][(w >> 24) & 0xff];
            ++c_[0][(w >> 32) & 0xff];
            ++c_[1][(w >> 40) & 0xff];
            ++c_[2][(w >> 48) & 0xff];
            ++c_[3][w >> 56];
        }
        for (; i < n; ++i) ++c_[0][p[i]];
    }
    void addZeros(std::uint32_t n) { c_[0][0] += n; }
    Histogram total() const {
        Histogram h{};
        for (const auto& lane : c_)
            for (std::size_t v = 0; v < 256; ++v) h[v] += lane[v];
        return h;
    }

private:
    // 32 bits are enough: one job counts at most a quarter of a map.
    std::array<std::array<std::uint32_t, 256>, 4> c_{};
};

// One row's piece of a recovery region in RGBX (channels 0 to 2 in the low bytes of each
// little-endian word), and the next row's piece, null on the region's last row: a quarter's
// rows are separate runs, which the hardware prefetcher starts late, so the kernels ask for
// the next one while they work on this one.
struct RecoveryRow {
    const std::uint8_t* src;
    std::uint8_t* dst;  // may be src
    const std::uint8_t* transmission;
    int pixels;
    const std::uint8_t* nextSrc;
    const std::uint8_t* nextTransmission;
};

// --- Transmission: out[x] = table[in[x]] ---

// Plain table loop over `count` pixels.
void transmissionByTable(const std::uint8_t* in, std::uint8_t* out, int count,
                         const std::uint8_t* table);

#if defined(__SSE4_1__)
// The affine step (affine.exact must hold) over whole groups of 16 pixels; returns how many
// pixels it did. `nextIn` is the next row's piece (or null), asked for early.
int transmissionAffineSse41(const std::uint8_t* in, std::uint8_t* out, int count,
                            const std::uint8_t* nextIn, const AffineTransmission& affine);
#endif

// --- Recovery through a RecoveryTable (`table` points at its first entry) ---

// A whole RGBX row piece, the filler made opaque.
void recoverRgbxRow(const RecoveryRow& row, const std::uint8_t* table);
// `count` RGBX pixels, no prefetching: the row kernels' inner step.
void recoverRgbxPixels(const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* t,
                       int count, const std::uint8_t* table);
// `count` pixels of `channels` (3 or 4) bytes each, byte by byte; a fourth channel made opaque.
void recoverPixels(const std::uint8_t* src, std::uint8_t* dst, const std::uint8_t* t, int count,
                   int channels, const std::uint8_t* table);

#if defined(__x86_64__)
// recoverRgbxRow() with eight lookups per instruction. Only for processors with AVX2: the
// caller checks.
void recoverRgbxRowAvx2(const RecoveryRow& row, const std::uint8_t* table);
#endif

// --- Minimum channel: out[x] = min(R, G, B) of RGBX pixel x ---

void minimumOfRgb(const std::uint8_t* rgbx, std::uint8_t* out, int count);
// Returns how many pixels it did (0 where OpenCV has no 128-bit vectors).
int minimumOfRgbUniversal(const std::uint8_t* rgbx, std::uint8_t* out, int count);

// --- The probe statistics' map P = (refined - probe) - s[probe], both steps saturating at 0 ---

// Adds `count` bytes of P to `counter`.
void countProbeResidual(const std::uint8_t* probe, const std::uint8_t* refined, int count,
                        const std::uint8_t* s, ByteCounter& counter);
// The same with s written as arithmetic: s[v] = d if d > level2 else 0, d = saturated
// 2 * min(v, level1). Returns how many pixels it counted (0 where OpenCV has no 128-bit vectors).
int countProbeResidualUniversal(const std::uint8_t* probe, const std::uint8_t* refined, int count,
                                std::uint8_t level1, std::uint8_t level2, ByteCounter& counter);
// Overwrites the probe row with belowAvg[P].
void lowerProbeRow(std::uint8_t* probe, const std::uint8_t* refined, int count,
                   const std::uint8_t* s, const std::uint8_t* belowAvg);

}  // namespace lumora::detail::dehaze
