// Linear solving, least-squares fits and the physical constants of a site.
#include "mathlib/numbra.h"

#include "common.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

namespace numbra {
namespace {

constexpr int kOutOfMemory = -1;
// Degrees beyond this cannot have their work memory: the normal matrix alone
// would need degree^2 doubles.
constexpr int kMaxDegree = 1 << 14;

// Gauss-Jordan elimination with full pivoting. Returns 0, NBR_SINGULAR when
// a pivot was zero, or kOutOfMemory.
int gaussJordan(const double* a, const double* b, int n, double* x, double* work, double& det)
{
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<int> used, rowOf, colOf;
    try {
        used.assign(un, 0);
        rowOf.assign(un, 0);
        colOf.assign(un, 0);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    std::copy(a, a + un * un, work);
    std::copy(b, b + un, x);
    auto at = [work, un](std::size_t r, std::size_t c) -> double& { return work[r * un + c]; };
    det = 1.0;
    bool zeroPivot = false;
    for (std::size_t step = 0; step < un; ++step) {
        // Largest magnitude among the rows and columns not yet pivoted; the
        // first unused pair when everything left is zero or NaN.
        std::size_t prow = un, pcol = un;
        double big = 0.0;
        for (std::size_t r = 0; r < un; ++r) {
            if (used[r]) continue;
            for (std::size_t c = 0; c < un; ++c) {
                if (used[c]) continue;
                const double m = std::fabs(at(r, c));
                if (prow == un || m > big) {
                    big = m;
                    prow = r;
                    pcol = c;
                }
            }
        }
        used[pcol] = 1;
        if (prow != pcol) {
            for (std::size_t c = 0; c < un; ++c) std::swap(at(prow, c), at(pcol, c));
            std::swap(x[prow], x[pcol]);
            det = -det;
        }
        rowOf[step] = static_cast<int>(prow);
        colOf[step] = static_cast<int>(pcol);
        const double pivot = at(pcol, pcol);
        if (pivot == 0.0) zeroPivot = true;
        det *= pivot;
        at(pcol, pcol) = 1.0;
        for (std::size_t c = 0; c < un; ++c) at(pcol, c) /= pivot;
        x[pcol] /= pivot;
        for (std::size_t r = 0; r < un; ++r) {
            if (r == pcol) continue;
            const double f = at(r, pcol);
            at(r, pcol) = 0.0;
            for (std::size_t c = 0; c < un; ++c) at(r, c) -= at(pcol, c) * f;
            x[r] -= x[pcol] * f;
        }
    }
    for (std::size_t step = un; step-- > 0;) {
        const auto r = static_cast<std::size_t>(rowOf[step]);
        const auto c = static_cast<std::size_t>(colOf[step]);
        if (r == c) continue;
        for (std::size_t k = 0; k < un; ++k) std::swap(at(k, r), at(k, c));
    }
    return zeroPivot ? NBR_SINGULAR : NBR_OK;
}

// The columns the least-squares problem is solved on, and how their
// coefficients turn into the caller's: the caller's regressors R relate to the
// columns A by R = A M with M upper triangular, so that the coefficients are
// M^-1 times the columns' coefficients. The columns are centred and scaled
// copies of the caller's (powers of a centred x; regressors less their mean),
// so that nearly parallel regressors become well separated ones.
struct Design {
    std::size_t n = 0;
    std::size_t p = 0;
    std::vector<double> columns; // n x p, column by column
    std::vector<double> toCaller; // M^-1, p x p, row-major, upper triangular
    double& at(std::size_t i, std::size_t j) { return columns[j * n + i]; }
    double& inverse(std::size_t k, std::size_t j) { return toCaller[k * p + j]; }

    // Room for n observations of p columns, zeroed; false without memory.
    bool allocate(std::size_t observations, std::size_t count)
    {
        n = observations;
        p = count;
        try {
            columns.assign(n * p, 0.0);
            toCaller.assign(p * p, 0.0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

// The length of a vector without overflow or underflow of its squares.
double norm2(const double* v, std::size_t n)
{
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(v[i]));
    if (scale == 0.0 || !std::isfinite(scale)) return scale;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = v[i] / scale;
        sum += r * r;
    }
    return scale * std::sqrt(sum);
}

// How y varies about its mean and about the fit, in sums of squares of
// y / scale (scale the largest |y|), so that neither a tiny nor a huge y
// underflows or overflows on the way to R^2, sigma and F.
struct Variation {
    double scale = 1.0;
    double residual = 0.0;  // sum of (fitted - y)^2
    double total = 0.0;     // sum of (y - mean)^2
    double explained = 0.0; // sum of (fitted - mean)^2
    // A sum at or below this is the rounding of y, not data: a constant y
    // varies by no more, and neither does a fit that y follows exactly.
    double floor = 0.0;

    double r2() const { return total > floor ? 1.0 - residual / total : (residual <= floor ? 1.0 : 0.0); }
};

Variation variationOf(const double* y, const double* fitted, std::size_t n, std::size_t p)
{
    Variation v;
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(y[i]));
    v.scale = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
    long double sum = 0.0L;
    for (std::size_t i = 0; i < n; ++i) sum += y[i] / v.scale;
    const double mean = static_cast<double>(sum / static_cast<long double>(n));
    double length = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double yi = y[i] / v.scale, fi = fitted[i] / v.scale;
        v.residual += (fi - yi) * (fi - yi);
        v.total += (yi - mean) * (yi - mean);
        v.explained += (fi - mean) * (fi - mean);
        length += yi * yi;
    }
    const double rounding = static_cast<double>(n + p) * DBL_EPSILON * std::sqrt(length);
    v.floor = rounding * rounding;
    return v;
}

struct Outputs {
    double* coefficients;
    double* fitted;
    double* residuals;
    double* sigma;
    double* coefficientSigmas;
    double* stats;
    // The sums of squares as worked (for the F statistic).
    Variation* variation = nullptr;
};

// A column whose part not explained by the columns before it is below this,
// relative to its own length, depends on them: the fit is singular. Measured
// on columns of unit length, so neither the scale of x nor of y moves it.
double rankTolerance(std::size_t n, std::size_t p)
{
    return 16.0 * static_cast<double>(std::max(n, p)) * DBL_EPSILON;
}

// The least-squares solution on a design's columns.
struct Solution {
    std::vector<double> b;        // the columns' coefficients
    std::vector<double> g;        // (AᵀA)^-1 = G Gᵀ over the determined columns (p x p, row-major)
    std::vector<char> determined; // per column: not dependent on the others
    double logDet = 0.0;          // log det AᵀA (-inf when singular outright)
    std::size_t rank = 0;
};

// Least squares by Householder QR with column pivoting, each column first
// brought to unit length; never through the normal equations, whose
// condition is the square of the columns'. A column that depends on the ones
// chosen before it gets coefficient 0, so that a singular fit still gives a
// least-squares fit. The design's columns are consumed.

void solveLeastSquares(Design& d, const double* y, Solution& out)
{
    const std::size_t n = d.n, p = d.p, m = std::min(n, p);
    std::vector<double> length(p), rhs(y, y + n);
    std::vector<std::size_t> order(p);
    double logLength = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
        order[j] = j;
        const double l = norm2(&d.columns[j * n], n);
        length[j] = l > 0.0 && std::isfinite(l) ? l : 1.0;
        logLength += std::log(length[j]);
        for (std::size_t i = 0; i < n; ++i) d.at(i, j) /= length[j];
    }
    // Householder steps; the column with the longest remainder goes first.
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t best = k;
        double bestLength = -1.0;
        for (std::size_t j = k; j < p; ++j) {
            const double l = norm2(&d.columns[j * n + k], n - k);
            if (l > bestLength) {
                bestLength = l;
                best = j;
            }
        }
        if (best != k) {
            std::swap_ranges(d.columns.begin() + static_cast<std::ptrdiff_t>(k * n),
                             d.columns.begin() + static_cast<std::ptrdiff_t>((k + 1) * n),
                             d.columns.begin() + static_cast<std::ptrdiff_t>(best * n));
            std::swap(order[k], order[best]);
        }
        double* v = &d.columns[k * n + k];
        const std::size_t len = n - k;
        if (!(bestLength > 0.0) || !std::isfinite(bestLength)) continue; // nothing left, or not numbers
        const double alpha = v[0] >= 0.0 ? -bestLength : bestLength;
        // v := x - alpha e1, kept in place below the diagonal; H = I - v vᵀ / (vᵀv / 2).
        v[0] -= alpha;
        const double half = -alpha * v[0]; // vᵀv / 2
        auto reflect = [&](double* w) {
            double dot = 0.0;
            for (std::size_t i = 0; i < len; ++i) dot += v[i] * w[i];
            const double f = dot / half;
            for (std::size_t i = 0; i < len; ++i) w[i] -= f * v[i];
        };
        for (std::size_t j = k + 1; j < p; ++j) reflect(&d.columns[j * n + k]);
        reflect(&rhs[k]);
        v[0] = alpha;
        for (std::size_t i = 1; i < len; ++i) v[i] = 0.0;
    }
    auto r = [&d, n](std::size_t i, std::size_t j) { return d.columns[j * n + i]; };

    const double first = m > 0 ? std::fabs(r(0, 0)) : 0.0;
    std::size_t rank = 0;
    while (rank < m && std::fabs(r(rank, rank)) > rankTolerance(n, p) * first) ++rank;

    // R z = Qᵀy over the determined columns; the others' z are 0.
    std::vector<double> z(p, 0.0);
    for (std::size_t k = rank; k-- > 0;) {
        double s = rhs[k];
        for (std::size_t j = k + 1; j < rank; ++j) s -= r(k, j) * z[j];
        z[k] = s / r(k, k);
    }
    // R^-1 over the determined block, column by column.
    std::vector<double> rinv(rank * rank, 0.0);
    for (std::size_t c = 0; c < rank; ++c) {
        for (std::size_t k = c + 1; k-- > 0;) {
            double s = k == c ? 1.0 : 0.0;
            for (std::size_t j = k + 1; j <= c; ++j) s -= r(k, j) * rinv[j * rank + c];
            rinv[k * rank + c] = s / r(k, k);
        }
    }
    out.b.assign(p, 0.0);
    out.g.assign(p * p, 0.0);
    out.determined.assign(p, 0);
    for (std::size_t k = 0; k < p; ++k) {
        const std::size_t col = order[k];
        out.b[col] = z[k] / length[col];
        if (k < rank) {
            out.determined[col] = 1;
            for (std::size_t c = 0; c < rank; ++c) out.g[col * p + c] = rinv[k * rank + c] / length[col];
        }
    }
    // det AᵀA = det(R)^2 prod(length)^2, in logarithms (it overflows easily).
    double logDet = 2.0 * logLength;
    for (std::size_t k = 0; k < p; ++k) {
        const double diag = k < m ? std::fabs(r(k, k)) : 0.0;
        logDet += 2.0 * std::log(diag);
    }
    out.logDet = logDet;
    out.rank = rank;
}

// Sigma, the coefficient sigmas (given as sqrt |C[k][k]|, multiplied here)
// and the statistics of a fit.
void finishStatistics(const Variation& v, std::size_t n, std::size_t p, const Outputs& out)
{
    // Divisor of the residual sigma; never zero or negative.
    const double dof = n > p ? static_cast<double>(n - p) : 1.0;
    const double s = v.scale * std::sqrt(v.residual / dof);
    if (out.sigma) *out.sigma = s;
    if (out.coefficientSigmas) {
        for (std::size_t k = 0; k < p; ++k)
            if (std::isfinite(out.coefficientSigmas[k])) out.coefficientSigmas[k] *= s;
    }
    const double r2 = v.r2();
    if (out.variation) *out.variation = v;
    if (out.stats) {
        out.stats[NBR_STAT_R2] = r2;
        out.stats[NBR_STAT_R] = std::sqrt(std::max(r2, 0.0));
        out.stats[NBR_STAT_SSE] = v.residual * v.scale * v.scale;
        out.stats[NBR_STAT_SST] = v.total * v.scale * v.scale;
        out.stats[NBR_STAT_DOF] = dof;
    }
}

// Multiple regression of y on the design's columns, with the results given
// for the caller's regressors (see Design). Every output but the
// coefficients may be null; `columnCoefficients` receives the coefficients of
// the design's own columns.
int regression(Design& design, const double* y, const Outputs& out, std::vector<double>* columnCoefficients = nullptr)
{
    const std::size_t n = design.n, p = design.p;
    std::vector<double> columns, fitted;
    Solution solution;
    try {
        columns = design.columns; // kept for the fitted values
        fitted.assign(n, 0.0);
        solveLeastSquares(design, y, solution);
    } catch (const std::bad_alloc&) {
        return NBR_REGRESSION_MEMORY;
    }
    const int status = solution.rank < p ? NBR_SINGULAR : NBR_OK;

    // The caller's coefficients and their variances: C = M^-1 G Gᵀ M^-ᵀ. A
    // coefficient that leans on an undetermined column has no finite sigma.
    double* coef = out.coefficients;
    for (std::size_t k = 0; k < p; ++k) {
        double a = 0.0, variance = 0.0;
        bool determined = true;
        for (std::size_t j = k; j < p; ++j) {
            const double m = design.inverse(k, j);
            a += m * solution.b[j];
            if (m != 0.0 && !solution.determined[j]) determined = false;
        }
        for (std::size_t c = 0; c < p; ++c) {
            double w = 0.0;
            for (std::size_t j = k; j < p; ++j) w += design.inverse(k, j) * solution.g[j * p + c];
            variance += w * w;
        }
        coef[k] = a;
        if (out.coefficientSigmas) out.coefficientSigmas[k] = determined ? std::sqrt(variance) : HUGE_VAL;
    }
    double logM = 0.0; // log |det M^-1|
    for (std::size_t k = 0; k < p; ++k) logM += std::log(std::fabs(design.inverse(k, k)));

    // Fitted values on the well-separated columns.
    for (std::size_t i = 0; i < n; ++i) {
        double f = 0.0;
        for (std::size_t j = 0; j < p; ++j) f += solution.b[j] * columns[j * n + i];
        fitted[i] = f;
        if (out.fitted) out.fitted[i] = f;
        if (out.residuals) out.residuals[i] = f - y[i];
    }
    const Variation v = variationOf(y, fitted.data(), n, p);
    finishStatistics(v, n, p, out);
    if (out.stats) {
        // det XᵀX = det AᵀA det(M)^2.
        out.stats[NBR_STAT_DET] = std::exp(solution.logDet - 2.0 * logM);
    }
    if (columnCoefficients) *columnCoefficients = std::move(solution.b);
    return status;
}

// The mean of y: the fit with the constant term alone.
int meanFit(const double* y, int n, const Outputs& out)
{
    const std::size_t un = static_cast<std::size_t>(n);
    const double mean = static_cast<double>(nbr_AverageLD(y, static_cast<unsigned>(n)));
    std::vector<double> fitted;
    try {
        fitted.assign(un, mean);
    } catch (const std::bad_alloc&) {
        return NBR_REGRESSION_MEMORY;
    }
    out.coefficients[0] = mean;
    for (std::size_t i = 0; i < un; ++i) {
        if (out.fitted) out.fitted[i] = mean;
        if (out.residuals) out.residuals[i] = mean - y[i];
    }
    // The inverse of the normal matrix is 1 / n.
    if (out.coefficientSigmas) out.coefficientSigmas[0] = std::sqrt(1.0 / static_cast<double>(n));
    finishStatistics(variationOf(y, fitted.data(), un, 1), un, 1, out);
    if (out.stats) out.stats[NBR_STAT_DET] = static_cast<double>(n);
    return NBR_OK;
}

// Regression of y on p - 1 regressors X (row stride p - 1) plus a constant.
int multipleRegression(const double* X, const double* y, int p, int n, const Outputs& out)
{
    if (y == nullptr || out.coefficients == nullptr || p <= 0 || n <= 0 || (p > 1 && X == nullptr))
        return NBR_BAD_DATA;
    if (p == 1) return meanFit(y, n, out);
    const std::size_t up = static_cast<std::size_t>(p), un = static_cast<std::size_t>(n), q = up - 1;
    Design d;
    if (!d.allocate(un, up))
        return NBR_REGRESSION_MEMORY;
    // Column 0 is the constant; column k is regressor k less its mean, over
    // its largest distance from the mean: regressor = mean + spread column.
    d.inverse(0, 0) = 1.0;
    for (std::size_t i = 0; i < un; ++i) d.at(i, 0) = 1.0;
    for (std::size_t k = 1; k < up; ++k) {
        long double sum = 0.0L;
        for (std::size_t i = 0; i < un; ++i) sum += X[i * q + k - 1];
        const double mean = static_cast<double>(sum / static_cast<long double>(n));
        double spread = 0.0;
        for (std::size_t i = 0; i < un; ++i) spread = std::max(spread, std::fabs(X[i * q + k - 1] - mean));
        if (!(spread > 0.0) || !std::isfinite(spread)) spread = 1.0;
        for (std::size_t i = 0; i < un; ++i) d.at(i, k) = (X[i * q + k - 1] - mean) / spread;
        d.inverse(k, k) = 1.0 / spread;
        d.inverse(0, k) = -mean / spread;
    }
    return regression(d, y, out);
}

// The polynomial's coefficients of the powers of t = (x - centre) / half,
// where x runs over [centre - half, centre + half]; PFit evaluates there.
struct CentredPolynomial {
    double centre = 0.0;
    double half = 1.0;
    std::vector<double> b;
};

int polynomialFit(const double* x, const double* y, int n, int degree, const Outputs& out, int memoryStatus,
                  CentredPolynomial* centred = nullptr)
{
    if (x == nullptr || y == nullptr || n <= 0 || degree < 0) return NBR_BAD_DATA;
    if (degree > kMaxDegree) return memoryStatus;
    if (out.coefficients == nullptr) return NBR_BAD_DATA;
    if (degree == 0) {
        const int s = meanFit(y, n, out);
        if (centred) centred->b.assign(1, out.coefficients[0]);
        return s;
    }
    const std::size_t up = static_cast<std::size_t>(degree) + 1, un = static_cast<std::size_t>(n);
    Design d;
    if (!d.allocate(un, up))
        return memoryStatus;
    // Powers of t in [-1, 1] instead of x: the columns of x, x^2, ... of an x
    // far from 0 are nearly parallel, those of t are not.
    const double lo = *std::min_element(x, x + n);
    const double hi = *std::max_element(x, x + n);
    const double centre = lo / 2 + hi / 2;
    double half = hi / 2 - lo / 2;
    if (!(half > 0.0) || !std::isfinite(half) || !std::isfinite(centre)) half = 1.0;
    for (std::size_t i = 0; i < un; ++i) {
        const double t = (x[i] - centre) / half;
        double v = 1.0;
        for (std::size_t k = 0; k < up; ++k, v *= t) d.at(i, k) = v;
    }
    // The coefficients of x^k in t^j = t^(j-1) (x - centre) / half.
    d.inverse(0, 0) = 1.0;
    for (std::size_t j = 1; j < up; ++j) {
        for (std::size_t k = 0; k <= j; ++k) {
            const double shifted = k > 0 ? d.inverse(k - 1, j - 1) : 0.0;
            const double kept = k < j ? d.inverse(k, j - 1) : 0.0;
            d.inverse(k, j) = (shifted - centre * kept) / half;
        }
    }
    if (centred) {
        centred->centre = centre;
        centred->half = half;
    }
    const int s = regression(d, y, out, centred ? &centred->b : nullptr);
    return s == NBR_REGRESSION_MEMORY ? memoryStatus : s;
}

bool outsideRange(const double* x, int n, double x0)
{
    const double lo = *std::min_element(x, x + n);
    const double hi = *std::max_element(x, x + n);
    return x0 < lo || x0 > hi;
}

} // namespace
} // namespace numbra

using namespace numbra;

extern "C" {

int nbr_GaussJordan(const double* A, const double* b, int n, double* x, double* work, double* det)
{
    if (det == nullptr || n < 0 || (n > 0 && (A == nullptr || b == nullptr || x == nullptr || work == nullptr)))
        return NBR_BAD_DATA;
    const int s = gaussJordan(A, b, n, x, work, *det);
    return s == kOutOfMemory ? NBR_BAD_DATA : s;
}

int nbr_CalculateMultipleRegessionCoefficients(const double* X, const double* y, int p, int n,
                                               double* coefficients, double* fitted, double* residuals,
                                               double* sigma, double* coefficientSigmas, double* stats,
                                               int* status)
{
    const int s =
        multipleRegression(X, y, p, n, Outputs{coefficients, fitted, residuals, sigma, coefficientSigmas, stats});
    if (status) *status = s;
    return s;
}

int nbr_PolynomialCurveFit(const double* x, const double* y, int n, int degree, double* coefficients,
                           double* fitted, double* residuals, double* sigma, double* coefficientSigmas,
                           double* r2, double* stats, int* status)
{
    double local[NBR_STAT_COUNT] = {};
    double* st = stats ? stats : local;
    const int s = polynomialFit(x, y, n, degree,
                                Outputs{coefficients, fitted, residuals, sigma, coefficientSigmas, st},
                                NBR_POLYFIT_MEMORY);
    if (r2 && (s == NBR_OK || s == NBR_SINGULAR)) *r2 = st[NBR_STAT_R2];
    if (status) *status = s;
    return s;
}

int nbr_PFit(const double* x, const double* y, int n, double x0, int degree, double* y0)
{
    if (n <= 0) return NBR_NO_POINTS;
    if (x == nullptr || y == nullptr || y0 == nullptr || std::isnan(x0)) return NBR_BAD_DATA;
    int status = NBR_OK;
    if (n == 1) {
        *y0 = y[0];
    } else if (degree <= 0) {
        *y0 = nbr_AverageD(y, static_cast<unsigned>(n));
    } else {
        std::vector<double> coef;
        if (degree > kMaxDegree) return NBR_PFIT_MEMORY;
        try {
            coef.assign(static_cast<std::size_t>(degree) + 1, 0.0);
        } catch (const std::bad_alloc&) {
            return NBR_PFIT_MEMORY;
        }
        CentredPolynomial centred;
        status = polynomialFit(x, y, n, degree, Outputs{coef.data(), nullptr, nullptr, nullptr, nullptr, nullptr},
                               NBR_PFIT_MEMORY, &centred);
        if (status != NBR_OK && status != NBR_SINGULAR) return status;
        // Horner's rule in the centred variable the fit was solved in: the
        // same polynomial, without the cancellation of large powers of x0.
        const double t = (x0 - centred.centre) / centred.half;
        double v = 0.0;
        for (std::size_t k = centred.b.size(); k-- > 0;) v = v * t + centred.b[k];
        *y0 = v;
    }
    if (outsideRange(x, n, x0)) status += NBR_OUTSIDE;
    return status;
}

int nbr_PFitData(const double* x, const double* y, int n, int degree, double* table)
{
    // Checked before anything is written: the table stays untouched.
    if (degree < 0) return NBR_PFIT_MEMORY;
    if (x == nullptr || y == nullptr || table == nullptr || n <= 0) return NBR_BAD_DATA;
    if (degree > kMaxDegree) return NBR_PFITDATA_MEMORY;
    const std::size_t p = static_cast<std::size_t>(degree) + 1;
    const std::size_t rows = std::max<std::size_t>(p, 2);
    std::vector<double> coef, sig, fitted, resid;
    double stats[NBR_STAT_COUNT] = {};
    double s = 0.0;
    Variation v;
    try {
        coef.assign(p, 0.0);
        sig.assign(p, 0.0);
        fitted.assign(static_cast<std::size_t>(n), 0.0);
        resid.assign(static_cast<std::size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
        return NBR_PFITDATA_MEMORY;
    }
    std::fill(table, table + rows * 5, 0.0);
    int status = polynomialFit(x, y, n, degree,
                               Outputs{coef.data(), fitted.data(), resid.data(), &s, sig.data(), stats, &v},
                               NBR_PFITDATA_MEMORY);
    if (status != NBR_OK && status != NBR_SINGULAR) return status;
    for (std::size_t k = 0; k < p; ++k) {
        table[k * 5 + 0] = coef[k];
        table[k * 5 + 1] = sig[k];
    }
    const int dfe = n - degree - 1;
    table[0 * 5 + 2] = stats[NBR_STAT_R2];
    table[1 * 5 + 2] = s;
    table[1 * 5 + 3] = dfe;
    table[0 * 5 + 4] = v.explained * v.scale * v.scale;
    table[1 * 5 + 4] = stats[NBR_STAT_SSE];
    // F needs a regression with at least one term, residual degrees of
    // freedom and a residual beyond the rounding of y (a constant y leaves
    // none): otherwise it is written as 0 and said so.
    if (degree > 0 && dfe > 0 && v.residual > v.floor) {
        table[0 * 5 + 3] = (v.explained / degree) / (v.residual / dfe);
    } else if (status == NBR_OK) {
        status = NBR_BAD_DATA;
    }
    return status;
}

int nbr_CalculateConstants(double altitude, double latitude, double temperature, short formula, double* gravity,
                           double* density, double* specificWeight, double* vapour, double* atmosphericHead,
                           double* viscosity)
{
    // The viscosity formula has its pole at -107.41 degrees.
    if (!isFinite(altitude) || !isFinite(latitude) || !isFinite(temperature) || temperature <= -107.41)
        return NBR_BAD_DATA;
    const double t = temperature;
    // The gravity formula takes the cosine of twice the latitude in radians.
    const double c = std::cos(2.0 * latitude * std::numbers::pi / 180.0);
    const double g = formula != 0 ? 9.80616 * (1.0 - 0.0026373 * c) + 5.9e-6 * c * c - 3.086e-6 * altitude
                                  : 9.80617 * (1.0 - 0.00264 * c) + 7.1e-6 * c * c - 3.086e-6 * altitude;
    const double rho = 1000.0 * (0.99991 + 4.9762e-5 * t - 7.4329e-6 * t * t + 3.6364e-8 * t * t * t);
    const double w = rho * g;
    const double pv = 0.06136 + 0.005098 * t + 7.3116e-5 * t * t + 5.664e-6 * t * t * t;
    const double head = 101325.0 * std::exp(-altitude * 0.00011855364552459988) / w;
    const double nu = std::exp(396.13 / (t + 107.41) - 16.921);
    if (gravity) *gravity = g;
    if (density) *density = rho;
    if (specificWeight) *specificWeight = w;
    if (vapour) *vapour = pv;
    if (atmosphericHead) *atmosphericHead = head;
    if (viscosity) *viscosity = nu;
    return NBR_OK;
}

} // extern "C"
