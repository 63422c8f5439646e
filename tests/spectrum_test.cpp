// The analysis block, the window tables, the transform against a direct DFT in double
// precision, and the intensity law.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <unistd.h>
#include <vector>

#include "receive/spectrum.h"
#include "shell/settings.h"
#include "support.h"

namespace {

// Runs each case in an empty directory with the built-in settings in memory, so reset_fft
// creates a fresh DEFAULT.TXT there.
class Spectrum : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::fresh_machine();
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        dir_ = testing_support::temp_dir();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        decim = 1, windowtype = 1, lg = 0, grey = 0, nsamples = 512;
        logslope = 2.8f, logbg = 6.0f, slope = 0.0001f, bg = 0.0f;
        botty = 1, arrayfac = 1, dispupdown = 0;
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

    // Sets length and window, then resets (which writes them to the file and reads back).
    void reset(int n, int window) {
        nsamples = std::int16_t(n);
        windowtype = std::int16_t(window);
        savefoursettings();
        reset_fft();
        ASSERT_EQ(nsamples, n);
        ASSERT_EQ(windowtype, window);
    }

    char old_[4096];
    std::string dir_;
};

std::complex<double> element(int k) {
    return {dat[2 * k - 1], dat[2 * k]};
}

// X_k = sum_t w_t x_t e^(+2 pi i k t / N), in double precision with the true circle constant.
std::vector<std::complex<double>> direct_dft(int n, bool windowed) {
    std::vector<std::complex<double>> out(n);
    for (int k = 0; k < n; k++) {
        std::complex<double> sum = 0;
        for (int t = 0; t < n; t++) {
            double w = windowed ? windcon[t + 1] : 1.0;
            double angle = 2 * M_PI * double(k) * t / n;
            sum += w * x[t] * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// The transform as the classic loops write it, statement by statement, each stored value a
// float: the fast one must give the same bits.
void classic_fft(float *d, unsigned nn, int window) {
    const double twopi = 6.2831852;
    for (unsigned i = 1; i <= nn; i++) {
        d[2 * i - 1] = window == 1 ? float(x[i - 1]) : float(x[i - 1] * double(windcon[i]));
        d[2 * i] = 0;
    }
    unsigned n = 2 * nn, j = 1;
    for (unsigned i = 1; i <= n; i += 2) {
        if (j > i) {
            std::swap(d[j], d[i]);
            std::swap(d[j + 1], d[i + 1]);
        }
        unsigned m = n / 2;
        while (m >= 2 && j > m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    unsigned mmax = 2;
    while (n > mmax) {
        unsigned istep = 2 * mmax;
        float theta = float(twopi / mmax);
        float wtemp = float(std::sin(0.5 * theta));
        float wpr = float(-2.0 * wtemp * wtemp);
        float wpi = float(std::sin(double(theta)));
        float wr = 1, wi = 0;
        for (unsigned m = 1; m < mmax; m += 2) {
            for (unsigned i = m; i <= n; i += istep) {
                j = i + mmax;
                float tempr = float(double(wr) * d[j] - double(wi) * d[j + 1]);
                float tempi = float(double(wr) * d[j + 1] + double(wi) * d[j]);
                d[j] = float(double(d[i]) - tempr);
                d[j + 1] = float(double(d[i + 1]) - tempi);
                d[i] = float(double(d[i]) + tempr);
                d[i + 1] = float(double(d[i + 1]) + tempi);
            }
            wtemp = wr;
            wr = float(double(wr) * wpr - double(wi) * wpi + wr);
            wi = float(double(wi) * wpr + double(wtemp) * wpi + wi);
        }
        mmax = istep;
    }
}

std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Blocks that exercise the rounding, the signs of zeros and the extremes of the samples.
struct Block {
    const char *name;
    void (*fill)(int n, std::mt19937 &random);
};

const Block blocks[] = {
    {"random full scale",
     [](int n, std::mt19937 &random) {
         std::uniform_int_distribution<int> sample(-32768, 32767);
         for (int t = 0; t < n; t++)
             x[t] = std::int16_t(sample(random));
     }},
    {"impulses at both ends",
     [](int n, std::mt19937 &) {
         x[0] = -32768;
         x[n - 1] = 32767;
     }},
    {"constant", [](int n, std::mt19937 &) { std::fill(x, x + n, std::int16_t(-32768)); }},
    {"zeros", [](int, std::mt19937 &) {}},
    // -1 where the Hanning window is 0 gives a negative zero; small negatives elsewhere
    // give sums that cancel to zeros of either sign.
    {"negative zeros and cancelling",
     [](int n, std::mt19937 &) {
         for (int t = 0; t < n; t++)
             x[t] = std::int16_t(t == 0 ? -1 : (t % 4 == 1 ? -1 : (t % 4 == 3 ? 1 : 0)));
     }},
    {"alternating extremes",
     [](int n, std::mt19937 &) {
         for (int t = 0; t < n; t++)
             x[t] = std::int16_t(t % 2 ? -32768 : 32767);
     }},
    {"random extremes of int16",
     [](int n, std::mt19937 &random) {
         for (int t = 0; t < n; t++)
             x[t] = std::int16_t(random() % 2 ? -32768 : 32767);
     }},
    {"pure tone",
     [](int n, std::mt19937 &random) {
         double cycles = std::uniform_real_distribution<double>(0, n / 2.0)(random);
         for (int t = 0; t < n; t++)
             x[t] = std::int16_t(std::lround(32767 * std::sin(2 * M_PI * cycles * t / n)));
     }},
    {"random small",
     [](int n, std::mt19937 &random) {
         std::uniform_int_distribution<int> sample(-3, 3);
         for (int t = 0; t < n; t++)
             x[t] = std::int16_t(sample(random));
     }},
};

// fft takes the fastest path the processor has; each path can be forced as well.
struct Path {
    const char *name;
    bool forced;
    fft_path path;
};
const Path paths[] = {{"fft", false, fft_path::plain},
                      {"plain", true, fft_path::plain},
                      {"AVX2", true, fft_path::avx2},
                      {"AVX-512", true, fft_path::avx512}};

// False where the processor or the length does not allow the path.
bool transform_by(const Path &path) {
    if (path.forced) return fft_by(path.path);
    fft();
    return true;
}

#if defined(__x86_64__)
bool processor_has(fft_path path) {
    if (path == fft_path::avx512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    if (path == fft_path::avx2)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return true;
}
#else
bool processor_has(fft_path path) {
    return path == fft_path::plain;
}
#endif

TEST_F(Spectrum, SameBitsAsTheClassicLoops) {
    std::mt19937 random(11);
    static float want[2 * maxsamples + 1];
    for (const Block &block : blocks) {
        for (int window : {1, 2, 3}) {
            for (int n = 2; n <= 2048; n *= 2) {
                // The settings hold 32 .. 2048; shorter blocks take the first weights of
                // the 32-point table.
                reset(std::max(n, 32), window);
                nsamples = std::int16_t(n);
                block.fill(n, random);
                classic_fft(want, unsigned(n), window);
                for (const Path &path : paths) {
                    std::fill(dat + 1, dat + 2 * n + 1, 12345.0f);
                    if (!transform_by(path)) continue;
                    for (int i = 1; i <= 2 * n; i++)
                        ASSERT_EQ(bits(dat[i]), bits(want[i]))
                            << block.name << ", N = " << n << ", window " << window << ", "
                            << path.name << ", dat[" << i << "] = " << dat[i] << ", want "
                            << want[i];
                }
            }
        }
    }
}

// Many blocks of every kind through each vector path the processor has, at every length
// the settings allow: the same bits as the plain transform. A path is refused only where
// the processor lacks it.
TEST_F(Spectrum, VectorPathsGiveThePlainBitsOnManyBlocks) {
    std::mt19937 random(23);
    static float want[2 * maxsamples + 1];
    std::uniform_int_distribution<std::size_t> kind(0, std::size(blocks) - 1);
    for (int window : {1, 2, 3}) {
        for (int n = 32; n <= 2048; n *= 2) {
            reset(n, window);
            for (int b = 0; b < 400; b++) {
                const Block &block = blocks[kind(random)];
                std::fill(x, x + n, std::int16_t(0));
                block.fill(n, random);
                plain_fft();
                std::copy(dat + 1, dat + 2 * n + 1, want + 1);
                for (const Path &path : paths) {
                    if (!path.forced || path.path == fft_path::plain) continue;
                    std::fill(dat + 1, dat + 2 * n + 1, 12345.0f);
                    ASSERT_EQ(fft_by(path.path), processor_has(path.path)) << path.name;
                    if (!processor_has(path.path)) continue;
                    for (int i = 1; i <= 2 * n; i++)
                        ASSERT_EQ(bits(dat[i]), bits(want[i]))
                            << block.name << " (block " << b << "), N = " << n << ", window "
                            << window << ", " << path.name << ", dat[" << i << "] = " << dat[i]
                            << ", want " << want[i];
                }
            }
        }
    }
}

TEST_F(Spectrum, TransformMatchesDirectDftForEveryLength) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int window : {1, 3}) {
        for (int n = 32; n <= 2048; n *= 2) {
            SCOPED_TRACE("N = " + std::to_string(n) + ", window " + std::to_string(window));
            reset(n, window);
            for (int t = 0; t < n; t++)
                x[t] = std::int16_t(sample(random));
            fft();
            auto want = direct_dft(n, window != 1);
            double energy = 0;
            for (int t = 0; t < n; t++) {
                double w = window != 1 ? windcon[t + 1] : 1.0;
                energy += (w * x[t]) * (w * x[t]);
            }
            // Single-precision rounding grows with the number of passes and the signal's
            // norm; the recurrence and the 6.2831852 constant add errors of the same order.
            double tolerance = 8 * 6e-8 * std::log2(n) * std::sqrt(energy);
            double worst = 0;
            for (int k = 0; k < n; k++)
                worst = std::max(worst, std::abs(element(k + 1) - want[k]));
            EXPECT_LT(worst, tolerance);
        }
    }
}

TEST_F(Spectrum, ConstantBlockGivesOnlyDc) {
    for (int n : {32, 512, 2048}) {
        reset(n, 1);
        for (int t = 0; t < n; t++)
            x[t] = 1000;
        fft();
        EXPECT_FLOAT_EQ(dat[1], 1000.0f * n);
        EXPECT_EQ(dat[2], 0.0f);
        double rest = 0;
        for (int i = 3; i <= 2 * n; i++)
            rest = std::max(rest, double(std::fabs(dat[i])));
        EXPECT_LT(rest, 1e-6 * 1000.0 * n) << "N = " << n;
    }
}

TEST_F(Spectrum, UnitImpulseGivesFlatSpectrum) {
    for (int n : {32, 256, 2048}) {
        reset(n, 1);
        x[0] = 1;
        fft();
        for (int k = 1; k <= n; k++) {
            ASSERT_EQ(dat[2 * k - 1], 1.0f) << "N = " << n << ", element " << k;
            ASSERT_EQ(dat[2 * k], 0.0f) << "N = " << n << ", element " << k;
        }
    }
}

TEST_F(Spectrum, PositiveExponent) {
    // With e^(+i w t) a sine of one cycle per block sums to +i A N/2 in bin 1 and to its
    // conjugate in bin N-1; the other sign would swap them.
    const int n = 64;
    reset(n, 1);
    for (int t = 0; t < n; t++)
        x[t] = std::int16_t(std::lround(10000 * std::sin(2 * M_PI * t / n)));
    fft();
    // sum_t sin(wt) e^(+iwt) = i N/2 at bin 1
    EXPECT_NEAR(dat[2 * 2], 10000.0 * n / 2, 50);
    EXPECT_NEAR(dat[2 * n], -10000.0 * n / 2, 50);
}

TEST_F(Spectrum, WindowTables) {
    reset(32, 3);
    EXPECT_NEAR(windcon[1], 0.5475, 5e-4);
    EXPECT_NEAR(windcon[16], 5.547, 5e-4);
    EXPECT_NEAR(windcon[32], 0.5715, 5e-4);
    for (int i = 1; i <= 32; i++)
        EXPECT_LE(windcon[i], windcon[16]) << i;

    reset(32, 2);
    EXPECT_EQ(windcon[1], 0.0f);
    EXPECT_NEAR(windcon[17], 1.0, 1e-6);
    EXPECT_NEAR(windcon[9], 0.5, 1e-6);
    for (int i = 2; i <= 16; i++)
        EXPECT_NEAR(windcon[i], windcon[34 - i], 1e-6) << i;

    // No window leaves the last table alone.
    float before = windcon[9];
    reset(32, 1);
    EXPECT_EQ(windcon[9], before);
}

TEST_F(Spectrum, ResetClearsBlockAndSpectrum) {
    reset(2048, 1);
    for (int t = 0; t < maxsamples; t++)
        x[t] = 1234;
    fft();
    reset(2048, 1);
    for (int t = 0; t < maxsamples; t++)
        ASSERT_EQ(x[t], 0) << t;
    for (int i = 1; i <= 2 * maxsamples; i++)
        ASSERT_EQ(dat[i], 0.0f) << i;
    EXPECT_TRUE(testing_support::file_exists("DEFAULT.TXT"));
}

// Puts a magnitude m into element 2 and maps it.
int mapped(float magnitude, float nsf = 512) {
    dat[3] = magnitude * nsf;
    dat[4] = 0;
    return intensity(2, nsf);
}

TEST_F(Spectrum, IntensityLaw) {
    lg = 1, logbg = 6, logslope = 2.8f;
    EXPECT_EQ(mapped(5000), 7);
    EXPECT_EQ(mapped(1.0f), 0); // (ln 1 - 6) x 2.8 is negative
    EXPECT_EQ(rms, 0.0f);
    EXPECT_EQ(mapped(0.999f), 1); // no logarithm below 1
    EXPECT_EQ(rms, 1.0f);
    EXPECT_EQ(mapped(0), 1);
    EXPECT_EQ(mapped(1e9f), 15);

    lg = 0, slope = 0.0001f, bg = 0;
    EXPECT_EQ(mapped(25000), 2);
    EXPECT_EQ(mapped(200000), 15);
    EXPECT_EQ(mapped(0), 0);
    bg = 5;
    EXPECT_EQ(mapped(25000), 0); // negative clamps to 0
    lg = 2, bg = 0;              // anything but 1 is linear
    EXPECT_EQ(mapped(25000), 2);
}

// Magnitudes (before the 1 / nsf scale) that sit on the laws' edges: below 1, exactly on
// the linear law's whole numbers, around the logarithmic law's steps, and huge.
std::vector<float> edge_magnitudes() {
    std::vector<float> m = {0.0f, 0.25f, 0.999999f, 1.0f, 1.0000001f, 2.0f, 1e9f, 1e30f, 3e38f};
    for (int c = 0; c <= 16; c++) {
        float exact = float(c / 0.0001);
        m.push_back(exact);
        m.push_back(std::nextafter(exact, 0.0f));
        m.push_back(std::nextafter(exact, 1e38f));
        float step = float(std::exp(6.0 + c / 2.8));
        m.push_back(step);
        m.push_back(std::nextafter(step, 0.0f));
        m.push_back(std::nextafter(step, 1e38f));
    }
    return m;
}

TEST_F(Spectrum, LineOfColoursEqualsOneCallPerBin) {
    std::mt19937 random(5);
    std::vector<float> edges = edge_magnitudes();
    std::uniform_int_distribution<std::size_t> pick(0, edges.size() - 1);
    std::uniform_real_distribution<float> angle(0, 6.2831853f);
    std::uniform_real_distribution<float> scale(-3, 8);
    for (float nsf : {32.0f, 512.0f, 2048.0f}) {
        // Elements 1 .. 2048: edge magnitudes split between the two parts, pure real or
        // imaginary ones (with zeros of both signs), and random ones of many sizes.
        for (int k = 1; k <= maxsamples; k++) {
            float re, im;
            switch (k % 4) {
            case 0:
                re = edges[pick(random)] * nsf, im = (k % 8 ? 0.0f : -0.0f);
                break;
            case 1:
                re = -0.0f, im = -edges[pick(random)] * nsf;
                break;
            case 2: {
                float a = angle(random), mag = edges[pick(random)] * nsf;
                re = mag * std::cos(a), im = mag * std::sin(a);
                break;
            }
            default: {
                float a = angle(random), mag = std::pow(10.0f, scale(random));
                re = mag * std::cos(a), im = mag * std::sin(a);
            }
            }
            dat[2 * k - 1] = re;
            dat[2 * k] = im;
        }
        struct Law {
            std::int16_t lg;
            float logbg, logslope, slope, bg;
        };
        for (Law law : {Law{1, 6.0f, 2.8f, 0, 0}, Law{0, 0, 0, 0.0001f, 0.0f},
                        Law{0, 0, 0, 0.0001f, 5.0f}, Law{1, 0.5f, 1.3f, 0, 0}}) {
            lg = law.lg, logbg = law.logbg, logslope = law.logslope;
            slope = law.slope, bg = law.bg;
            for (auto [first, count] :
                 {std::pair{1, 256}, {17, 256}, {1793, 256}, {3, 13}, {1, 1}, {40, 0}}) {
                SCOPED_TRACE("nsf " + std::to_string(nsf) + ", lg " + std::to_string(lg) + ", bg " +
                             std::to_string(bg) + ", first " + std::to_string(first) + ", count " +
                             std::to_string(count));
                std::vector<int> want(static_cast<std::size_t>(count));
                rms = 12345.0f;
                for (int i = 0; i < count; i++)
                    want[std::size_t(i)] = intensity(first + i, nsf);
                float wantrms = rms;
                std::vector<std::uint8_t> got(static_cast<std::size_t>(count) + 1, 99);
                rms = 12345.0f;
                intensities(first, count, nsf, got.data());
                for (int i = 0; i < count; i++)
                    ASSERT_EQ(got[std::size_t(i)], want[std::size_t(i)]) << "element " << first + i;
                EXPECT_EQ(got[std::size_t(count)], 99) << "written past the line";
                EXPECT_EQ(bits(rms), bits(wantrms));
            }
        }
    }
}

// The line of colours finds each colour among the magnitudes where the law steps up, so
// every magnitude must land where the law puts it: a sweep over the floats' bit patterns
// from zero to infinity, for laws that rise, stay flat or fall.
TEST_F(Spectrum, LineOfColoursAgreesWithTheLawOverAllMagnitudes) {
    struct Law {
        std::int16_t lg;
        float logbg, logslope, slope, bg;
    };
    const Law laws[] = {
        {1, 6.0f, 2.8f, 0, 0},      {1, 3.0f, 2.8f, 0, 0},   {1, -2.0f, 0.7f, 0, 0},
        {1, 6.0f, 0.0f, 0, 0},      {1, 6.0f, -2.8f, 0, 0},  {1, 0.0f, 40.0f, 0, 0},
        {0, 0, 0, 0.0001f, 0.0f},   {0, 0, 0, 0.01f, -3.0f}, {0, 0, 0, 0.0f, 0.0f},
        {0, 0, 0, -0.0001f, -9.0f}, {2, 0, 0, 3e-9f, 0.0f},
    };
    constexpr std::uint32_t stride = 4099; // about half a million magnitudes per law
    for (const Law &law : laws) {
        lg = law.lg, logbg = law.logbg, logslope = law.logslope;
        slope = law.slope, bg = law.bg;
        SCOPED_TRACE("lg " + std::to_string(lg) + ", logbg " + std::to_string(logbg) +
                     ", logslope " + std::to_string(logslope) + ", slope " + std::to_string(slope) +
                     ", bg " + std::to_string(bg));
        std::uint32_t b = 0;
        while (b <= 0x7F800000u) {
            int count = 0;
            for (; count < maxsamples && b <= 0x7F800000u; count++, b += stride) {
                float m;
                std::memcpy(&m, &b, sizeof m);
                dat[2 * count + 1] = m; // with nsf 1 the magnitude is the real part itself
                dat[2 * count + 2] = 0.0f;
            }
            std::vector<std::uint8_t> got(static_cast<std::size_t>(count));
            intensities(1, count, 1.0f, got.data());
            for (int i = 0; i < count; i++) {
                int want = intensity(i + 1, 1.0f);
                ASSERT_EQ(got[std::size_t(i)], want) << "magnitude " << dat[2 * i + 1];
            }
        }
    }
}

// The colour of the magnitude m alone, as one call for one element gives it.
int colour_of(float m, float nsf) {
    dat[1] = m * nsf;
    dat[2] = 0.0f;
    return intensity(1, nsf);
}

// The least float magnitude from `from` up whose colour is c or more, for a law that rises;
// infinity's bits plus one when none is.
std::uint32_t least_magnitude(int c, float from, float nsf) {
    std::uint32_t lo = std::bit_cast<std::uint32_t>(from);
    // Magnitudes whose product with the block length stays finite.
    std::uint32_t hi = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max() / nsf) + 1;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (colour_of(std::bit_cast<float>(mid), nsf) >= c)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The least sum of squares whose root, rounded to float, is m or more.
double least_sum(float m) {
    std::uint64_t lo = 0, hi = std::bit_cast<std::uint64_t>(HUGE_VAL);
    while (lo < hi) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        if (float(std::sqrt(std::bit_cast<double>(mid))) >= m)
            hi = mid;
        else
            lo = mid + 1;
    }
    return std::bit_cast<double>(lo);
}

// With re fixed, the least float im >= 0 with re^2 + im^2 >= sum (in double, as the
// magnitude sums them).
float least_im(float re, double sum) {
    std::uint32_t lo = 0, hi = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max());
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        float im = std::bit_cast<float>(mid);
        if (double(re) * re + double(im) * im >= sum)
            hi = mid;
        else
            lo = mid + 1;
    }
    return std::bit_cast<float>(lo);
}

// The colours of a line come from the sums of squares against each colour's least sum,
// vector or scalar. Every path must give each element the colour one call for it gives,
// over laws that rise, stay flat or fall and every block length, with elements placed right
// at each colour's least sum (the nearest sums above and below it the floats can make),
// around the logarithm's rule below 1, and tiny, huge and no-number parts.
TEST_F(Spectrum, ColoursFromSquaresAgreeWithTheLawAtEveryStep) {
    struct Law {
        std::int16_t lg;
        float logbg, logslope, slope, bg;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Law laws[] = {
        {1, 6.0f, 2.8f, 0, 0},      {1, 0.0f, 2.8f, 0, 0},    {1, 3.5f, 0.5f, 0, 0},
        {1, 15.0f, 10.0f, 0, 0},    {1, -2.0f, 0.7f, 0, 0},   {1, 6.0f, 0.0f, 0, 0},
        {1, 6.0f, -2.8f, 0, 0},     {1, 0.0f, 40.0f, 0, 0},   {1, inf, 2.8f, 0, 0},
        {0, 0, 0, 0.0001f, 0.0f},   {0, 0, 0, 0.0001f, 5.0f}, {0, 0, 0, 0.002f, 10.0f},
        {0, 0, 0, 0.00001f, 0.0f},  {0, 0, 0, 0.01f, -3.0f},  {0, 0, 0, 0.0f, 0.0f},
        {0, 0, 0, -0.0001f, -9.0f}, {0, 0, 0, 0.0001f, -inf}, {2, 0, 0, 3e-9f, 0.0f},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float nsf : {32.0f, 64.0f, 128.0f, 256.0f, 512.0f, 1024.0f, 2048.0f, 1.0f, 500.0f}) {
        for (const Law &law : laws) {
            lg = law.lg, logbg = law.logbg, logslope = law.logslope;
            slope = law.slope, bg = law.bg;
            std::string what = "nsf " + std::to_string(nsf) + ", lg " + std::to_string(lg) +
                               ", logbg " + std::to_string(logbg) + ", logslope " +
                               std::to_string(logslope) + ", slope " + std::to_string(slope) +
                               ", bg " + std::to_string(bg);
            SCOPED_TRACE(what);
            // Probes as (re, im) of the quotients; the elements hold them times nsf.
            std::vector<std::pair<float, float>> probes = {
                {0.0f, 0.0f},      {-0.0f, 0.0f},       {1e-42f, 0.0f},
                {3e-39f, -2e-39f}, {0.5f, 0.0f},        {0.999999f, 0.0f},
                {1.0f, 0.0f},      {0.6f, 0.8f},        {1.0000001f, 0.0f},
                {nan, 1.0f},       {1.0f, -nan},        {inf, 0.0f},
                {-inf, inf},       {3e38f / nsf, 0.0f}, {2e38f / nsf, -2e38f / nsf}};
            float rising = lg == 1 ? logslope : slope;
            if (rising >= 0.0f) {
                float from = lg == 1 ? 1.0f : 0.0f;
                for (int c = 1; c <= 15; c++) {
                    std::uint32_t at = least_magnitude(c, from, nsf);
                    if (at > std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max() / nsf))
                        break; // a colour no magnitude reaches
                    float m = std::bit_cast<float>(at);
                    double sum = least_sum(m);
                    probes.push_back({m, 0.0f});
                    probes.push_back({std::nextafter(m, 0.0f), 0.0f});
                    for (float share : {0.0f, 0.3f, 0.7f, 0.999f}) {
                        float re = std::nextafter(m * share, 0.0f);
                        float im = least_im(re, sum); // at or just above the least sum
                        probes.push_back({re, im});
                        probes.push_back({-re, std::nextafter(im, 0.0f)}); // just below
                        probes.push_back({std::nextafter(im, inf), re});
                    }
                }
            }
            int count = int(probes.size());
            ASSERT_LE(count + 1, maxsamples);
            for (int first : {1, 2, 7}) {
                for (int i = 0; i < count; i++) {
                    dat[2 * (first + i) - 1] = probes[std::size_t(i)].first * nsf;
                    dat[2 * (first + i)] = probes[std::size_t(i)].second * nsf;
                }
                std::vector<int> want(static_cast<std::size_t>(count));
                for (int i = 0; i < count; i++)
                    want[std::size_t(i)] = intensity(first + i, nsf);
                float wantrms = rms;
                for (int widest : {0, 1, 2}) {
                    std::vector<std::uint8_t> got(static_cast<std::size_t>(count) + 1, 99);
                    rms = 12345.0f;
                    intensities_with(widest, first, count, nsf, got.data());
                    for (int i = 0; i < count; i++)
                        ASSERT_EQ(got[std::size_t(i)], want[std::size_t(i)])
                            << "vector width " << widest << ", first " << first << ", re "
                            << probes[std::size_t(i)].first << ", im "
                            << probes[std::size_t(i)].second;
                    EXPECT_EQ(got[std::size_t(count)], 99) << "written past the line";
                    EXPECT_EQ(bits(rms), bits(wantrms));
                }
            }
        }
    }
}

TEST_F(Spectrum, SineOnABinMapsToSeven) {
    const int n = 512;
    reset(n, 1);
    for (int t = 0; t < n; t++)
        x[t] = std::int16_t(std::lround(10000 * std::sin(2 * M_PI * 50 * t / n)));
    fft();
    lg = 1, logbg = 6, logslope = 2.8f;
    EXPECT_EQ(intensity(51, float(n)), 7);
    EXPECT_NEAR(rms, 7.05, 0.02);
}

} // namespace
