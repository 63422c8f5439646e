#include "reader/keyed_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace reader {

namespace {

// The interferer counts as there when the best set takes away this many times a row's noise
// (a set picked from a few hundred, fitted to noise alone, takes away about six).
constexpr double significant = 16.0;
// A set that is not the simplest must explain this much more than it (in rows' noise): every
// run or gap chosen fits a little noise too.
constexpr double simpler_first = 3.0;
// A sub-block is taken in or left out when that explains this much more.
constexpr double flip_margin = 1.0;
constexpr int flip_passes = 3;
// A set with more edges than this (a Slow column's many elements) keeps its sub-blocks whole.
constexpr int most_edges = 8;
constexpr int edge_rounds = 2;

// Solves the n by n system m (its last column the right side) by elimination; false when it
// is singular.
bool solve_real(double (*m)[most_edges + 1], int n, double *out) {
    for (int c = 0; c < n; c++) {
        int pivot = c;
        for (int r = c + 1; r < n; r++)
            if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
        if (std::abs(m[pivot][c]) < 1e-12) return false;
        for (int k = 0; k <= n; k++)
            std::swap(m[c][k], m[pivot][k]);
        for (int r = 0; r < n; r++) {
            if (r == c) continue;
            double f = m[r][c] / m[c][c];
            for (int k = c; k <= n; k++)
                m[r][k] -= f * m[c][k];
        }
    }
    for (int i = 0; i < n; i++)
        out[i] = m[i][n] / m[i][i];
    return true;
}

std::complex<double> inner(const std::complex<double> *u, const std::complex<double> *v, int n) {
    std::complex<double> total = 0;
    for (int i = 0; i < n; i++)
        total += std::conj(u[i]) * v[i];
    return total;
}

} // namespace

void KeyedFit::reset(int rows, int steady, int subs) {
    rows_ = std::min(rows, most_rows);
    steady_ = std::min(steady, most_steady);
    subs_ = std::min(subs, most_subs);
    for (int r = 0; r < rows_; r++)
        y[r] = 0;
    for (int k = 0; k < steady_; k++)
        std::fill(steady_column[k], steady_column[k] + rows_, std::complex<double>(0));
    for (int s = 0; s < subs_; s++)
        std::fill(keyed_column[s], keyed_column[s] + rows_, std::complex<double>(0));
}

KeyedFit::Fit KeyedFit::fit(double noise) {
    // What the steady unknowns can explain is taken out of everything: an orthonormal basis
    // of their columns, and y and each keyed column less their parts along it.
    std::complex<double> basis[most_steady][most_rows];
    int size = 0;
    for (int k = 0; k < steady_; k++) {
        std::complex<double> *q = basis[size];
        std::copy(steady_column[k], steady_column[k] + rows_, q);
        double before = std::real(inner(q, q, rows_));
        for (int b = 0; b < size; b++) {
            std::complex<double> along = inner(basis[b], q, rows_);
            for (int r = 0; r < rows_; r++)
                q[r] -= along * basis[b][r];
        }
        double norm = std::real(inner(q, q, rows_));
        if (norm <= 1e-12 * before || norm <= 0) continue; // no more than the others say
        double scale = 1 / std::sqrt(norm);
        for (int r = 0; r < rows_; r++)
            q[r] *= scale;
        size++;
    }
    auto beside = [&](std::complex<double> *v) {
        for (int b = 0; b < size; b++) {
            std::complex<double> along = inner(basis[b], v, rows_);
            for (int r = 0; r < rows_; r++)
                v[r] -= along * basis[b][r];
        }
    };
    std::complex<double> rest[most_rows];
    std::copy(y, y + rows_, rest);
    beside(rest);
    for (int s = 0; s < subs_; s++) {
        std::copy(keyed_column[s], keyed_column[s] + rows_, keyed_beside_[s]);
        beside(keyed_beside_[s]);
        cross_[s] = inner(keyed_beside_[s], rest, rows_);
    }
    for (int s = 0; s < subs_; s++)
        for (int t = s; t < subs_; t++) {
            gram_[s][t] = inner(keyed_beside_[s], keyed_beside_[t], rows_);
            gram_[t][s] = std::conj(gram_[s][t]);
        }

    // Every run of sub-blocks, and every run's complement, by prefix sums.
    const int n = subs_;
    std::complex<double> cross_before[most_subs + 1];
    cross_before[0] = 0;
    for (int i = 0; i < n; i++)
        cross_before[i + 1] = cross_before[i] + cross_[i];
    for (int i = 0; i <= n; i++)
        for (int j = 0; j <= n; j++)
            gram_before_[i][j] = i == 0 || j == 0
                                     ? 0
                                     : std::real(gram_[i - 1][j - 1]) + gram_before_[i - 1][j] +
                                           gram_before_[i][j - 1] - gram_before_[i - 1][j - 1];
    auto block = [&](int a, int b, int c, int d) {
        return gram_before_[b][d] - gram_before_[a][d] - gram_before_[b][c] + gram_before_[a][c];
    };
    auto share = [](std::complex<double> cross, double gram) {
        return gram > 0 ? std::norm(cross) / gram : 0.0;
    };
    auto run_mask = [](int a, int b) {
        return b - a >= 32 ? ~std::uint32_t(0) : ((std::uint32_t(1) << (b - a)) - 1) << a;
    };
    const std::uint32_t all = run_mask(0, n);
    double best = share(cross_before[n], block(0, n, 0, n));
    std::uint32_t chosen = all;
    for (int a = 0; a < n; a++)
        for (int b = a + 1; b <= n; b++) {
            if (a == 0 && b == n) continue;
            double run = block(a, b, a, b);
            std::complex<double> inside = cross_before[b] - cross_before[a];
            double in = share(inside, run);
            double out =
                share(cross_before[n] - inside, block(0, n, 0, n) - 2 * block(a, b, 0, n) + run);
            if (in > best + simpler_first * noise) best = in, chosen = run_mask(a, b);
            if (out > best + simpler_first * noise) best = out, chosen = all & ~run_mask(a, b);
        }

    // Mended a sub-block at a time.
    std::complex<double> total = 0;
    double power = 0, row[most_subs];
    for (int s = 0; s < n; s++) {
        row[s] = 0;
        for (int t = 0; t < n; t++)
            if (chosen >> t & 1) row[s] += std::real(gram_[s][t]);
        if (chosen >> s & 1) {
            total += cross_[s];
            power += row[s];
        }
    }
    for (int pass = 0; pass < flip_passes; pass++) {
        bool changed = false;
        for (int s = 0; s < n; s++) {
            const bool in = chosen >> s & 1;
            std::complex<double> t2 = in ? total - cross_[s] : total + cross_[s];
            const double self = std::real(gram_[s][s]);
            double p2 = in ? power - 2 * row[s] + self : power + 2 * row[s] + self;
            double now = share(t2, p2);
            if (now <= best + flip_margin * noise) continue;
            best = now;
            total = t2;
            power = p2;
            chosen ^= std::uint32_t(1) << s;
            for (int t = 0; t < n; t++)
                row[t] += in ? -std::real(gram_[t][s]) : std::real(gram_[t][s]);
            changed = true;
        }
        if (!changed) break;
    }
    Fit out;
    if (best < significant * noise || power <= 0) return out;
    out.amplitude = total / power;
    for (int s = 0; s < n; s++)
        out.share[s] = chosen >> s & 1 ? 1.0 : 0.0;
    edges(out);
    return out;
}

// The sub-blocks either side of each of the set's edges get the share of the amplitude that
// fits them best (real, for the interferer keeps its phase through an element), the rest the
// whole of it; the amplitude is fitted again over those shares, twice over.
void KeyedFit::edges(Fit &fit) const {
    const int n = subs_;
    int edge[most_subs], count = 0;
    for (int s = 0; s < n; s++) {
        bool in = fit.share[s] > 0;
        bool before = s > 0 && (fit.share[s - 1] > 0) != in;
        bool after = s + 1 < n && (fit.share[s + 1] > 0) != in;
        if (before || after) edge[count++] = s;
    }
    if (count == 0 || count > most_edges) return;
    for (int round = 0; round < edge_rounds; round++) {
        // What the amplitude leaves over the sub-blocks away from the edges, along each edge's
        // column: the real least squares for the edges' shares.
        std::complex<double> b = fit.amplitude;
        double m[most_edges][most_edges + 1];
        for (int a = 0; a < count; a++) {
            const int s = edge[a];
            std::complex<double> rest = cross_[s];
            for (int t = 0; t < n; t++) {
                bool is_edge = std::find(edge, edge + count, t) != edge + count;
                if (!is_edge && fit.share[t] > 0) rest -= b * gram_[s][t];
            }
            m[a][count] = std::real(std::conj(b) * rest);
            for (int c = 0; c < count; c++)
                m[a][c] = std::real(std::norm(b) * gram_[s][edge[c]]);
        }
        double shares[most_edges];
        if (!solve_real(m, count, shares)) return;
        for (int a = 0; a < count; a++)
            fit.share[edge[a]] = std::clamp(shares[a], 0.0, 1.0);
        // The amplitude over the shares.
        std::complex<double> along = 0;
        double power = 0;
        for (int s = 0; s < n; s++) {
            if (fit.share[s] == 0) continue;
            along += fit.share[s] * cross_[s];
            for (int t = 0; t < n; t++)
                if (fit.share[t] > 0) power += fit.share[s] * fit.share[t] * std::real(gram_[s][t]);
        }
        if (power <= 0) return;
        fit.amplitude = along / power;
    }
}

} // namespace reader
