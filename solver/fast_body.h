// The blocked solvers, written once for a vector of LINEQ_W doubles.
//
// Included by exactly one translation unit per instruction set (fast_portable.cpp,
// fast_avx2.cpp, fast_avx512.cpp), each compiled with its own target flags, after it
// has defined
//   LINEQ_W                         doubles per vector (2, 4 or 8)
//   LINEQ_REAL_R, LINEQ_REAL_NR     real micro-tile: LINEQ_REAL_R vectors of rows by
//                                   LINEQ_REAL_NR columns, held in registers
//   LINEQ_CPLX_R, LINEQ_CPLX_NR     the same for complex elements
//   LINEQ_KC, LINEQ_NC              depth and columns of a block of the product taken at
//                                   once (counted in doubles: halved for complex elements)
//   LINEQ_PF                        how many columns ahead a tile's rows of A are fetched
//                                   into the cache
// Everything here has internal linkage, so the copies of different instruction sets
// never meet at link time; for the same reason nothing here calls an inline function of
// the standard library (the linker could pick another unit's copy of it, compiled for
// another processor), only builtins and the math library's hypot.
//
// Why the results are those of the plain loops, bit for bit:
// - The factorisation is recursive on the columns: factor the left half, apply its row
//   interchanges to the right half, solve the triangle above the right half, update the
//   block below it ("C plus A times B"), factor that block, then apply its interchanges
//   to the left half. Each element a(i, j) still receives the updates of the steps
//   k = 0 .. min(i, j) - 1 in ascending order, each as one rounded product of the stored
//   multiplier and the pivot row's element, then one rounded sum; interchanges only move
//   whole rows and commute with the updates of the rows they move.
// - The kernels load a tile of C into registers, then for each k in ascending order
//   multiply and add without fusing; vector lanes are different elements, never parts
//   of one sum. Blocks of k are taken in ascending order too.
// - Pivot search, reciprocal, multipliers and the solves keep the plain operations,
//   vectorised only across independent elements. A complex product is formed as
//   (u.re v.re + (-(u.im v.im)), u.re v.im + u.im v.re): x + (-y) is x - y in IEEE
//   arithmetic and (-a) b is -(a b), so each part is the plain formula's value. (Which
//   NaN comes out when two NaNs meet depends on the order of the operands in the
//   machine instruction, which no source fixes; every NaN stays a NaN.)
#include <math.h>

#include <cstdint>
#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

#if !defined(LINEQ_W) || !defined(LINEQ_REAL_R) || !defined(LINEQ_REAL_NR) || \
    !defined(LINEQ_CPLX_R) || !defined(LINEQ_CPLX_NR) || !defined(LINEQ_NC) || !defined(LINEQ_KC) || \
    !defined(LINEQ_PF)
#error "define the vector width and the block sizes before including fast_body.h"
#endif

namespace {

using idx = std::int64_t;

constexpr int W = LINEQ_W;
typedef double V __attribute__((vector_size(W * sizeof(double))));
typedef std::int64_t VI __attribute__((vector_size(W * sizeof(double))));

#define LINEQ_INLINE inline __attribute__((always_inline))

// Unaligned loads and stores: the caller's arrays carry no alignment beyond that of a
// double, and no vector is ever spilled through an aligned slot of ours.
LINEQ_INLINE V load(const double* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
LINEQ_INLINE void store(double* p, V v) { __builtin_memcpy(p, &v, sizeof v); }

// The first `lanes` doubles only (0 < lanes <= W): the rows left over at the bottom of a
// block (fewer than W), and the rows of a triangle of at most one vector (all W of them
// when it fills the vector). The other lanes load as zeros and are never stored, and no
// byte past the first `lanes` is touched.
#if LINEQ_W == 8 && defined(__AVX512F__)
LINEQ_INLINE V load_first(const double* p, int lanes) {
  return (V)_mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << lanes) - 1), p);
}
LINEQ_INLINE void store_first(double* p, V v, int lanes) {
  _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << lanes) - 1), (__m512d)v);
}
#elif LINEQ_W == 4 && defined(__AVX2__)
LINEQ_INLINE __m256i first_lanes(int lanes) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes), _mm256_setr_epi64x(0, 1, 2, 3));
}
LINEQ_INLINE V load_first(const double* p, int lanes) {
  return (V)_mm256_maskload_pd(p, first_lanes(lanes));
}
LINEQ_INLINE void store_first(double* p, V v, int lanes) {
  _mm256_maskstore_pd(p, first_lanes(lanes), (__m256d)v);
}
#else
LINEQ_INLINE V load_first(const double* p, int lanes) {
  V v = {};
  for (int i = 0; i < lanes; ++i) v[i] = p[i];
  return v;
}
LINEQ_INLINE void store_first(double* p, V v, int lanes) {
  for (int i = 0; i < lanes; ++i) p[i] = v[i];
}
#endif

// The lanes of each complex pair exchanged and the new real lane negated:
// (re, im) becomes (-im, re). Exact, a permutation and a sign flip.
LINEQ_INLINE V swap_negate(V v) {
  constexpr std::int64_t s = static_cast<std::int64_t>(0x8000000000000000ULL);
#if LINEQ_W == 2
  const V swapped = __builtin_shufflevector(v, v, 1, 0);
  const VI sign = {s, 0};
#elif LINEQ_W == 4
  const V swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2);
  const VI sign = {s, 0, s, 0};
#elif LINEQ_W == 8
  const V swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  const VI sign = {s, 0, s, 0, s, 0, s, 0};
#else
#error "unsupported vector width"
#endif
  return (V)((VI)swapped ^ sign);
}

// The products of W / 2 complex values u (lanes of uv, with us = swap_negate(uv)) by the
// complex scalar (sr, si): lanes (u.re sr + (-(u.im si)), u.im sr + u.re si).
LINEQ_INLINE V cmul(V uv, V us, double sr, double si) {
  const V p1 = uv * sr;
  const V p2 = us * si;
  return p1 + p2;
}

template <class T>
LINEQ_INLINE T least(T a, T b) {
  return a < b ? a : b;
}

// ---------------------------------------------------------------------------------
// Scalar complex arithmetic, the same formulas as the plain loops (solver/complex_arith.h,
// of which this unit keeps its own copy for the reason given at the top).

struct cval {
  double re, im;
};

LINEQ_INLINE cval cload(const double* a, idx pos) { return {a[2 * pos], a[2 * pos + 1]}; }
LINEQ_INLINE void cstore(double* a, idx pos, cval v) {
  a[2 * pos] = v.re;
  a[2 * pos + 1] = v.im;
}
LINEQ_INLINE void cexchange(double* a, idx p, idx q) {
  const double re = a[2 * p], im = a[2 * p + 1];
  a[2 * p] = a[2 * q];
  a[2 * p + 1] = a[2 * q + 1];
  a[2 * q] = re;
  a[2 * q + 1] = im;
}

LINEQ_INLINE cval cproduct_plus(cval u, cval v, cval z) {
  const double rr = u.re * v.re;
  const double ii = u.im * v.im;
  const double ri = u.re * v.im;
  const double ir = u.im * v.re;
  const double re = rr - ii;
  const double im = ri + ir;
  return {re + z.re, im + z.im};
}

LINEQ_INLINE cval cquotient(cval dividend, cval divisor) {
  const double e = dividend.re, f = dividend.im;
  const double g = divisor.re, h = divisor.im;
  if (__builtin_fabs(h) > __builtin_fabs(g)) {
    const double r = g / h;
    const double den = g * r + h;
    return {(e * r + f) / den, (f * r - e) / den};
  }
  const double r = h / g;
  const double den = h * r + g;
  return {(f * r + e) / den, (f - e * r) / den};
}

// ---------------------------------------------------------------------------------
// Real: C (m x n) += A (m x kc) * B (kc x n), all column-major with their own leading
// dimensions. Each element of C takes k = 0 .. kc - 1 in turn: product, then sum.

constexpr int RR = LINEQ_REAL_R;
constexpr int RNR = LINEQ_REAL_NR;
constexpr idx NC = LINEQ_NC;
constexpr idx KC = LINEQ_KC;

// Touches every cache line of the rows .. rows + R * W - 1 of a column, ahead of use.
template <int R>
LINEQ_INLINE void prefetch_column(const double* p) {
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) __builtin_prefetch(p + r * W);
  __builtin_prefetch(p + R * W - 1);
}

// One step k of a real tile: the products of column k of A with row k of B, each added to
// its element of C. Ahead: column k + LINEQ_PF of A is fetched into the cache, which the
// caller asks for only while that column lies within A.
template <int R, int NR, bool Ahead>
LINEQ_INLINE void tile_step_real(idx k, const double* a, idx lda, const double* const (&bj)[NR],
                                 const double* next_a, V (&acc)[NR][R]) {
  const double* const ak = a + k * lda;
  if (next_a != nullptr) prefetch_column<R>(next_a + k * lda);
  if constexpr (Ahead) prefetch_column<R>(ak + LINEQ_PF * lda);
  V av[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) av[r] = load(ak + r * W);
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) {
    const double u = bj[j][k];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const V p = av[r] * u;
      acc[j][r] = p + acc[j][r];
    }
  }
}

// How many of a tile's kc steps fetch the column LINEQ_PF ahead and stay within A; the
// later steps fetch nothing ahead, since an address past A's last column could lie past
// the caller's array.
LINEQ_INLINE idx steps_with_look_ahead(idx kc) { return kc > LINEQ_PF ? kc - LINEQ_PF : 0; }

// One tile: C (R vectors of rows by NR columns) += A (those rows, kc columns) * B (kc by
// NR), with C held in registers from its load to its store. next_c (the tile to come, or
// null) and next_a (the rows of A to come, or null) are fetched into the cache meanwhile:
// the matrix's columns lie far apart, which the processor's own prefetching does not follow.
// Each must start a tile of this one's size within its own block (of C or of A).
template <int R, int NR>
LINEQ_INLINE void tile_real(idx kc, const double* a, idx lda, const double* b, idx ldb, double* c,
                            idx ldc, const double* next_c = nullptr, const double* next_a = nullptr) {
  if (next_c != nullptr) {
#pragma GCC unroll 16
    for (int j = 0; j < NR; ++j) prefetch_column<R>(next_c + j * ldc);
  }
  V acc[NR][R];
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) acc[j][r] = load(c + j * ldc + r * W);
  const double* bj[NR];
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) bj[j] = b + j * ldb;
  const idx ahead = steps_with_look_ahead(kc);
  idx k = 0;
  for (; k < ahead; ++k) tile_step_real<R, NR, true>(k, a, lda, bj, next_a, acc);
  for (; k < kc; ++k) tile_step_real<R, NR, false>(k, a, lda, bj, next_a, acc);
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) store(c + j * ldc + r * W, acc[j][r]);
}

// The last rows of a block, fewer than a vector: a tile of one vector of which only the
// first `lanes` rows are loaded and stored, by NR columns (part_rows_real takes them
// across n columns).
template <int NR>
LINEQ_INLINE void part_tile_real(int lanes, idx kc, const double* a, idx lda, const double* b,
                                 idx ldb, double* c, idx ldc) {
  V acc[NR];
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) acc[j] = load_first(c + j * ldc, lanes);
  for (idx k = 0; k < kc; ++k) {
    const V av = load_first(a + k * lda, lanes);
#pragma GCC unroll 16
    for (int j = 0; j < NR; ++j) {
      const V p = av * b[k + j * ldb];
      acc[j] = p + acc[j];
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) store_first(c + j * ldc, acc[j], lanes);
}

template <int NR>
void part_rows_real(int lanes, idx n, idx kc, const double* a, idx lda, const double* b, idx ldb,
                    double* c, idx ldc) {
  idx j = 0;
  for (; j + NR <= n; j += NR) part_tile_real<NR>(lanes, kc, a, lda, b + j * ldb, ldb, c + j * ldc, ldc);
  if constexpr (NR > 1) {
    if (j < n) part_rows_real<NR - 1>(lanes, n - j, kc, a, lda, b + j * ldb, ldb, c + j * ldc, ldc);
  }
}

// The last columns of a row of tiles, fewer than RNR.
template <int R, int NR>
LINEQ_INLINE void last_columns_real(idx cols, idx kc, const double* a, idx lda, const double* b,
                                    idx ldb, double* c, idx ldc) {
  if constexpr (NR >= 1) {
    if (cols == NR) {
      tile_real<R, NR>(kc, a, lda, b, ldb, c, ldc);
    } else {
      last_columns_real<R, NR - 1>(cols, kc, a, lda, b, ldb, c, ldc);
    }
  }
}

// One row of tiles of R vectors across n columns: the rows' part of A stays in the cache
// while B streams past it, NR columns at a time. next_row: whether the block has another
// row of tiles of R vectors below this one.
template <int R>
void row_of_tiles_real(idx n, idx kc, const double* a, idx lda, const double* b, idx ldb,
                       double* c, idx ldc, bool next_row) {
  idx j = 0;
  for (; j + 2 * RNR <= n; j += RNR)
    tile_real<R, RNR>(kc, a, lda, b + j * ldb, ldb, c + j * ldc, ldc, c + (j + RNR) * ldc);
  // The last whole tile fetches the rows of A and C that the next row of tiles takes;
  // below the last row of tiles those rows could lie past the array.
  if (j + RNR <= n) {
    if (next_row) {
      tile_real<R, RNR>(kc, a, lda, b + j * ldb, ldb, c + j * ldc, ldc, c + R * W, a + R * W);
    } else {
      tile_real<R, RNR>(kc, a, lda, b + j * ldb, ldb, c + j * ldc, ldc);
    }
    j += RNR;
  }
  if (j < n) last_columns_real<R, RNR - 1>(n - j, kc, a, lda, b + j * ldb, ldb, c + j * ldc, ldc);
}

// One row of tiles of `vectors` (fewer than RR) vectors of rows.
template <int R>
void rows_left_real(idx vectors, idx n, idx kc, const double* a, idx lda, const double* b, idx ldb,
                    double* c, idx ldc) {
  if constexpr (R >= 1) {
    if (vectors == R) {
      row_of_tiles_real<R>(n, kc, a, lda, b, ldb, c, ldc, false);
    } else {
      rows_left_real<R - 1>(vectors, n, kc, a, lda, b, ldb, c, ldc);
    }
  }
}

// Blocks of KC steps in ascending order; in each, blocks of NC columns of B (kept in the
// outer caches) and for each the rows of tiles from the top: every tile of C is loaded
// and stored once per block of steps. Nothing is copied or packed.
void gemm_real(idx m, idx n, idx kc, const double* a, idx lda, const double* b, idx ldb, double* c,
               idx ldc) {
  for (idx pc = 0; pc < kc; pc += KC) {
    const idx kb = least(KC, kc - pc);
    for (idx jc = 0; jc < n; jc += NC) {
      const idx nb = least(NC, n - jc);
      const double* const ap = a + pc * lda;
      const double* const bp = b + pc + jc * ldb;
      double* const cp = c + jc * ldc;
      idx i = 0;
      for (; i + RR * W <= m; i += RR * W)
        row_of_tiles_real<RR>(nb, kb, ap + i, lda, bp, ldb, cp + i, ldc,
                              i + 2 * RR * W <= m);
      // The rows left over: one row of narrower tiles, then one of tiles masked to the
      // last few rows.
      const idx vectors = (m - i) / W;
      if (vectors > 0) {
        rows_left_real<RR - 1>(vectors, nb, kb, ap + i, lda, bp, ldb, cp + i, ldc);
        i += vectors * W;
      }
      if (i < m) part_rows_real<RNR>(static_cast<int>(m - i), nb, kb, ap + i, lda, bp, ldb, cp + i, ldc);
    }
  }
}

// The most rows of a triangle that trsm_real and trsm_cplx solve column by column; a
// larger one is halved.
constexpr idx triangle_base = 16;

// x(i) += l(i) * u for i in [i0, i1), vectorised across i.
LINEQ_INLINE void axpy(double* x, const double* l, idx i0, idx i1, double u) {
  idx i = i0;
  for (; i + W <= i1; i += W) store(x + i, load(l + i) * u + load(x + i));
  for (; i < i1; ++i) {
    const double p = l[i] * u;
    x[i] = p + x[i];
  }
}

// 0, 1, .. W - 1: each lane's number.
LINEQ_INLINE VI lane_numbers() {
  VI v = {};
  for (int i = 0; i < W; ++i) v[i] = i;
  return v;
}

// X += (strictly lower part of L) applied as forward elimination: for the h rows r0 ..
// r0 + h - 1 of the columns j0 .. j0 + nc - 1 of a, element (i, j) takes, for k = r0 ..
// i - 1 in turn, the product a(i, k) * a(k, j) and then the sum. L is the unit lower
// triangle whose multipliers (stored negated) stand in the rows and columns r0 .. r0 +
// h - 1 of a, X those rows of the columns j0 .. j0 + nc - 1.
void trsm_real(double* a, idx lda, idx r0, idx h, idx j0, idx nc) {
  // A triangle of at most one vector of rows (where a vector holds more than two
  // doubles), each column of X held in one register: step k updates the lanes below row
  // k and leaves the others as they are.
  if (h <= W && W >= 4) {
    const int lanes = static_cast<int>(h);
    const VI lane = lane_numbers();
    for (idx j = j0; j < j0 + nc; ++j) {
      double* const x = a + r0 + j * lda;
      V xv = load_first(x, lanes);
      for (int k = 0; k + 1 < lanes; ++k) {
        const V p = load_first(a + r0 + (r0 + k) * lda, lanes) * xv[k];
        const V sum = p + xv;
        xv = lane > k ? sum : xv;
      }
      store_first(x, xv, lanes);
    }
    return;
  }
  if (h <= triangle_base) {
    for (idx j = j0; j < j0 + nc; ++j) {
      double* const x = a + j * lda;
      for (idx k = r0; k + 1 < r0 + h; ++k) axpy(x, a + k * lda, k + 1, r0 + h, x[k]);
    }
    return;
  }
  // The upper half of the rows, its update of the lower half, then the lower half.
  const idx h1 = h / 2;
  trsm_real(a, lda, r0, h1, j0, nc);
  gemm_real(h - h1, nc, h1, a + (r0 + h1) + r0 * lda, lda, a + r0 + j0 * lda, lda,
            a + (r0 + h1) + j0 * lda, lda);
  trsm_real(a, lda, r0 + h1, h - h1, j0, nc);
}

// The interchanges of steps k0 .. k1 - 1, in that order, on the columns c0 .. c1 - 1.
// The rows that the next column exchanges are fetched while this one's are exchanged;
// on the last column, which may be the array's last, its own rows are.
void swap_rows_real(double* a, idx n, idx c0, idx c1, idx k0, idx k1, const std::int32_t* piv) {
  for (idx j = c0; j < c1; ++j) {
    double* const col = a + j * n;
    double* const next = j + 1 < c1 ? col + n : col;
    for (idx k = k0; k < k1; ++k) {
      const idx p = static_cast<idx>(piv[k]) - 1;
      __builtin_prefetch(next + p, 1);
      if (p != k) {
        const double t = col[k];
        col[k] = col[p];
        col[p] = t;
      }
    }
  }
}

// The split of w columns: about half, the left part a multiple of 8 once it is wide
// enough, so that the updates mostly run on whole tiles.
LINEQ_INLINE idx split(idx w) {
  const idx half = w / 2;
  return half >= 16 ? half - half % 8 : half;
}

// Steps k0 .. k0 + w - 1 (of those below n - 1) on columns k0 .. k0 + w - 1, rows k0 .. n - 1;
// the interchanges reach only these columns.
void lu_real(double* a, idx n, std::int32_t* piv, idx k0, idx w) {
  if (w == 1) {
    if (k0 >= n - 1) return;  // the last column takes no step of its own
    double* const col = a + k0 * n;
    // Pivot search: "not (largest >= t)" fails for a NaN on either side.
    double largest = +0.0;
    idx p = k0;
    for (idx i = k0; i < n; ++i) {
      const double t = __builtin_fabs(col[i]);
      if (!(largest >= t)) {
        largest = t;
        p = i;
      }
    }
    if (p != k0) {
      const double t = col[k0];
      col[k0] = col[p];
      col[p] = t;
    }
    piv[k0] = static_cast<std::int32_t>(p + 1);
    const double r = 1.0 / col[k0];
    idx i = k0 + 1;
    for (; i + W <= n; i += W) store(col + i, -(load(col + i) * r));
    for (; i < n; ++i) col[i] = -(col[i] * r);
    return;
  }
  const idx w1 = split(w);
  const idx w2 = w - w1;
  lu_real(a, n, piv, k0, w1);
  swap_rows_real(a, n, k0 + w1, k0 + w, k0, k0 + w1, piv);
  trsm_real(a, n, k0, w1, k0 + w1, w2);
  gemm_real(n - k0 - w1, w2, w1, a + (k0 + w1) + k0 * n, n, a + k0 + (k0 + w1) * n, n,
            a + (k0 + w1) + (k0 + w1) * n, n);
  lu_real(a, n, piv, k0 + w1, w2);
  swap_rows_real(a, n, k0, k0 + w1, k0 + w1, least(k0 + w, n - 1), piv);
}

void factor_real(double* a, std::int32_t* piv, idx n) { lu_real(a, n, piv, 0, n); }

void solve_real(const double* a, const double* rhs, double* x, const std::int32_t* piv, idx n) {
  for (idx i = 0; i < n; ++i) x[i] = rhs[i];
  for (idx i = 0; i < n - 1; ++i) {
    const idx p = static_cast<idx>(piv[i]) - 1;
    if (p != i) {
      const double t = x[i];
      x[i] = x[p];
      x[p] = t;
    }
  }
  // Forward elimination, down each column of multipliers.
  for (idx k = 0; k < n - 1; ++k) {
    axpy(x, a + k * n, k + 1, n, x[k]);
  }
  // Back substitution: each sum starts at +0, runs in ascending j and is subtracted once.
  x[n - 1] = x[n - 1] / a[(n - 1) + (n - 1) * n];
  for (idx m = n - 2; m >= 0; --m) {
    double sum = +0.0;
    for (idx j = m + 1; j < n; ++j) {
      const double p = x[j] * a[m + j * n];
      sum = p + sum;
    }
    x[m] = (x[m] - sum) / a[m + m * n];
  }
}

// ---------------------------------------------------------------------------------
// Complex: the same structure on interleaved pairs; leading dimensions and positions
// count complex elements, the pointers are to doubles.

constexpr int CR = LINEQ_CPLX_R;
constexpr int CNR = LINEQ_CPLX_NR;
constexpr int WC = W / 2;  // complex elements per vector
constexpr idx CNC = LINEQ_NC / 2;
constexpr idx CKC = LINEQ_KC / 2;

// One step k of a complex tile, as tile_step_real.
template <int R, int NR, bool Ahead>
LINEQ_INLINE void tile_step_cplx(idx k, const double* a, idx lda, const double* const (&bj)[NR],
                                 const double* next_a, V (&acc)[NR][R]) {
  const double* const ak = a + 2 * k * lda;
  if (next_a != nullptr) prefetch_column<R>(next_a + 2 * k * lda);
  if constexpr (Ahead) prefetch_column<R>(ak + 2 * LINEQ_PF * lda);
  V av[R], as[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    av[r] = load(ak + r * W);
    as[r] = swap_negate(av[r]);
  }
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) {
    const double ur = bj[j][2 * k], ui = bj[j][2 * k + 1];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) acc[j][r] = cmul(av[r], as[r], ur, ui) + acc[j][r];
  }
}

// As tile_real, on complex elements.
template <int R, int NR>
LINEQ_INLINE void tile_cplx(idx kc, const double* a, idx lda, const double* b, idx ldb, double* c,
                            idx ldc, const double* next_c = nullptr, const double* next_a = nullptr) {
  if (next_c != nullptr) {
#pragma GCC unroll 16
    for (int j = 0; j < NR; ++j) prefetch_column<R>(next_c + 2 * j * ldc);
  }
  V acc[NR][R];
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) acc[j][r] = load(c + 2 * j * ldc + r * W);
  const double* bj[NR];
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) bj[j] = b + 2 * j * ldb;
  const idx ahead = steps_with_look_ahead(kc);
  idx k = 0;
  for (; k < ahead; ++k) tile_step_cplx<R, NR, true>(k, a, lda, bj, next_a, acc);
  for (; k < kc; ++k) tile_step_cplx<R, NR, false>(k, a, lda, bj, next_a, acc);
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) store(c + 2 * j * ldc + r * W, acc[j][r]);
}

// The last rows of a block, fewer than a vector holds (two lanes each).
template <int NR>
LINEQ_INLINE void part_tile_cplx(int lanes, idx kc, const double* a, idx lda, const double* b,
                                 idx ldb, double* c, idx ldc) {
  V acc[NR];
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) acc[j] = load_first(c + 2 * j * ldc, lanes);
  for (idx k = 0; k < kc; ++k) {
    const V av = load_first(a + 2 * k * lda, lanes);
    const V as = swap_negate(av);
#pragma GCC unroll 16
    for (int j = 0; j < NR; ++j) {
      const double* const u = b + 2 * (k + j * ldb);
      acc[j] = cmul(av, as, u[0], u[1]) + acc[j];
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) store_first(c + 2 * j * ldc, acc[j], lanes);
}

template <int NR>
void part_rows_cplx(int lanes, idx n, idx kc, const double* a, idx lda, const double* b, idx ldb,
                    double* c, idx ldc) {
  idx j = 0;
  for (; j + NR <= n; j += NR)
    part_tile_cplx<NR>(lanes, kc, a, lda, b + 2 * j * ldb, ldb, c + 2 * j * ldc, ldc);
  if constexpr (NR > 1) {
    if (j < n) part_rows_cplx<NR - 1>(lanes, n - j, kc, a, lda, b + 2 * j * ldb, ldb, c + 2 * j * ldc, ldc);
  }
}

template <int R, int NR>
LINEQ_INLINE void last_columns_cplx(idx cols, idx kc, const double* a, idx lda, const double* b,
                                    idx ldb, double* c, idx ldc) {
  if constexpr (NR >= 1) {
    if (cols == NR) {
      tile_cplx<R, NR>(kc, a, lda, b, ldb, c, ldc);
    } else {
      last_columns_cplx<R, NR - 1>(cols, kc, a, lda, b, ldb, c, ldc);
    }
  }
}

// As row_of_tiles_real, on complex elements.
template <int R>
void row_of_tiles_cplx(idx n, idx kc, const double* a, idx lda, const double* b, idx ldb,
                       double* c, idx ldc, bool next_row) {
  idx j = 0;
  for (; j + 2 * CNR <= n; j += CNR)
    tile_cplx<R, CNR>(kc, a, lda, b + 2 * j * ldb, ldb, c + 2 * j * ldc, ldc, c + 2 * (j + CNR) * ldc);
  if (j + CNR <= n) {
    if (next_row) {
      tile_cplx<R, CNR>(kc, a, lda, b + 2 * j * ldb, ldb, c + 2 * j * ldc, ldc, c + R * W, a + R * W);
    } else {
      tile_cplx<R, CNR>(kc, a, lda, b + 2 * j * ldb, ldb, c + 2 * j * ldc, ldc);
    }
    j += CNR;
  }
  if (j < n) last_columns_cplx<R, CNR - 1>(n - j, kc, a, lda, b + 2 * j * ldb, ldb, c + 2 * j * ldc, ldc);
}

template <int R>
void rows_left_cplx(idx vectors, idx n, idx kc, const double* a, idx lda, const double* b, idx ldb,
                    double* c, idx ldc) {
  if constexpr (R >= 1) {
    if (vectors == R) {
      row_of_tiles_cplx<R>(n, kc, a, lda, b, ldb, c, ldc, false);
    } else {
      rows_left_cplx<R - 1>(vectors, n, kc, a, lda, b, ldb, c, ldc);
    }
  }
}

void gemm_cplx(idx m, idx n, idx kc, const double* a, idx lda, const double* b, idx ldb, double* c,
               idx ldc) {
  for (idx pc = 0; pc < kc; pc += CKC) {
    const idx kb = least(CKC, kc - pc);
    for (idx jc = 0; jc < n; jc += CNC) {
      const idx nb = least(CNC, n - jc);
      const double* const ap = a + 2 * pc * lda;
      const double* const bp = b + 2 * (pc + jc * ldb);
      double* const cp = c + 2 * jc * ldc;
      idx i = 0;
      for (; i + CR * WC <= m; i += CR * WC)
        row_of_tiles_cplx<CR>(nb, kb, ap + 2 * i, lda, bp, ldb, cp + 2 * i, ldc,
                              i + 2 * CR * WC <= m);
      const idx vectors = (m - i) / WC;
      if (vectors > 0) {
        rows_left_cplx<CR - 1>(vectors, nb, kb, ap + 2 * i, lda, bp, ldb, cp + 2 * i, ldc);
        i += vectors * WC;
      }
      if (i < m) part_rows_cplx<CNR>(static_cast<int>(2 * (m - i)), nb, kb, ap + 2 * i, lda, bp, ldb, cp + 2 * i, ldc);
    }
  }
}

// x(i) += l(i) * u for i in [i0, i1), vectorised across i; the product as the plain loops
// form a(k, j) * a(i, k) (multiplication commutes bit for bit).
LINEQ_INLINE void caxpy(double* x, const double* l, idx i0, idx i1, cval u) {
  idx i = i0;
  for (; i + WC <= i1; i += WC) {
    const V lv = load(l + 2 * i);
    store(x + 2 * i, cmul(lv, swap_negate(lv), u.re, u.im) + load(x + 2 * i));
  }
  for (; i < i1; ++i) cstore(x, i, cproduct_plus(u, cload(l, i), cload(x, i)));
}

// As trsm_real, on complex elements: for the h rows r0 .. r0 + h - 1 of the columns j0 ..
// j0 + nc - 1 of a, element (i, j) takes, for k = r0 .. i - 1 in turn, the complete
// product a(k, j) * a(i, k) and then the sum of its parts with those of the element.
void trsm_cplx(double* a, idx lda, idx r0, idx h, idx j0, idx nc) {
  // A triangle of at most one vector of rows (where a vector holds more than one complex
  // element), each column of X in one register, with the lanes of row k and above kept.
  if (h <= WC && WC >= 2) {
    const int lanes = static_cast<int>(2 * h);
    const VI row = lane_numbers() / 2;
    for (idx j = j0; j < j0 + nc; ++j) {
      double* const x = a + 2 * (r0 + j * lda);
      V xv = load_first(x, lanes);
      for (int k = 0; k + 1 < static_cast<int>(h); ++k) {
        const V lv = load_first(a + 2 * (r0 + (r0 + k) * lda), lanes);
        const V sum = cmul(lv, swap_negate(lv), xv[2 * k], xv[2 * k + 1]) + xv;
        xv = row > k ? sum : xv;
      }
      store_first(x, xv, lanes);
    }
    return;
  }
  if (h <= triangle_base) {
    for (idx j = j0; j < j0 + nc; ++j) {
      double* const x = a + 2 * j * lda;
      for (idx k = r0; k + 1 < r0 + h; ++k) caxpy(x, a + 2 * k * lda, k + 1, r0 + h, cload(x, k));
    }
    return;
  }
  // The upper half of the rows, its update of the lower half, then the lower half.
  const idx h1 = h / 2;
  trsm_cplx(a, lda, r0, h1, j0, nc);
  gemm_cplx(h - h1, nc, h1, a + 2 * ((r0 + h1) + r0 * lda), lda, a + 2 * (r0 + j0 * lda), lda,
            a + 2 * ((r0 + h1) + j0 * lda), lda);
  trsm_cplx(a, lda, r0 + h1, h - h1, j0, nc);
}

// As swap_rows_real, on complex elements.
void swap_rows_cplx(double* a, idx n, idx c0, idx c1, idx k0, idx k1, const std::int32_t* piv) {
  for (idx j = c0; j < c1; ++j) {
    double* const col = a + 2 * j * n;
    double* const next = j + 1 < c1 ? col + 2 * n : col;
    for (idx k = k0; k < k1; ++k) {
      const idx p = static_cast<idx>(piv[k]) - 1;
      __builtin_prefetch(next + 2 * p, 1);
      if (p != k) cexchange(col, k, p);
    }
  }
}

void lu_cplx(double* a, idx n, std::int32_t* piv, idx k0, idx w) {
  if (w == 1) {
    if (k0 >= n - 1) return;
    double* const col = a + 2 * k0 * n;
    // Pivot search on the moduli, by the platform's hypot, with the same NaN rule.
    double largest = +0.0;
    idx p = k0;
    for (idx i = k0; i < n; ++i) {
      const double t = hypot(col[2 * i], col[2 * i + 1]);
      if (!(largest >= t)) {
        largest = t;
        p = i;
      }
    }
    if (p != k0) cexchange(col, k0, p);
    piv[k0] = static_cast<std::int32_t>(p + 1);
    // (1, +0) / pivot with every term of the +0 computed.
    const cval w = cquotient({1.0, +0.0}, cload(col, k0));
    // Multipliers: -(a(i, k) * w), both parts negated.
    idx i = k0 + 1;
    for (; i + WC <= n; i += WC) {
      const V v = load(col + 2 * i);
      store(col + 2 * i, -cmul(v, swap_negate(v), w.re, w.im));
    }
    for (; i < n; ++i) {
      const cval v = cload(col, i);
      const double rr = v.re * w.re;
      const double ii = v.im * w.im;
      const double ri = v.re * w.im;
      const double ir = v.im * w.re;
      const double re = rr - ii;
      const double im = ri + ir;
      cstore(col, i, {-re, -im});
    }
    return;
  }
  const idx w1 = split(w);
  const idx w2 = w - w1;
  lu_cplx(a, n, piv, k0, w1);
  swap_rows_cplx(a, n, k0 + w1, k0 + w, k0, k0 + w1, piv);
  trsm_cplx(a, n, k0, w1, k0 + w1, w2);
  gemm_cplx(n - k0 - w1, w2, w1, a + 2 * ((k0 + w1) + k0 * n), n, a + 2 * (k0 + (k0 + w1) * n), n,
            a + 2 * ((k0 + w1) + (k0 + w1) * n), n);
  lu_cplx(a, n, piv, k0 + w1, w2);
  swap_rows_cplx(a, n, k0, k0 + w1, k0 + w1, least(k0 + w, n - 1), piv);
}

void factor_complex(double* a, std::int32_t* piv, idx n) { lu_cplx(a, n, piv, 0, n); }

void solve_complex(const double* a, const double* b, double* x, const std::int32_t* piv, idx n) {
  for (idx i = 0; i < 2 * n; ++i) x[i] = b[i];
  for (idx i = 0; i < n - 1; ++i) {
    const idx p = static_cast<idx>(piv[i]) - 1;
    if (p != i) cexchange(x, i, p);
  }
  for (idx k = 0; k < n - 1; ++k) caxpy(x, a + 2 * k * n, k + 1, n, cload(x, k));
  cstore(x, n - 1, cquotient(cload(x, n - 1), cload(a, (n - 1) + (n - 1) * n)));
  for (idx m = n - 2; m >= 0; --m) {
    cval s{+0.0, +0.0};
    for (idx j = m + 1; j < n; ++j) s = cproduct_plus(cload(a, m + j * n), cload(x, j), s);
    const cval xm = cload(x, m);
    cstore(x, m, cquotient({xm.re - s.re, xm.im - s.im}, cload(a, m + m * n)));
  }
}

#undef LINEQ_INLINE

}  // namespace
