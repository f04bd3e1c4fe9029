// The least-squares fits against the exact least-squares solution, worked in
// rational arithmetic from the very doubles the fits are given: coefficients,
// fitted values, R^2 and the singular status, over data whose power or
// regressor columns are nearly parallel (x far from 0 compared with its
// spread), at every scale of x.
#include "mathlib/numbra.h"

#include <gtest/gtest.h>
#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Column = std::vector<mpq_class>;

// The exact least-squares fit of y on the columns: the projection of y on
// their span (Gram-Schmidt in rationals, a column that depends on the ones
// before it is left out) and, when every column is independent, the
// coefficients (the normal equations solved by elimination).
struct ExactFit {
    bool independent = true;
    std::vector<mpq_class> coefficients;
    std::vector<mpq_class> fitted;
    double r2 = 0.0;
};

ExactFit exactFit(const std::vector<Column>& columns, const std::vector<double>& yd)
{
    const std::size_t n = yd.size(), p = columns.size();
    Column y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = mpq_class(yd[i]);

    ExactFit out;
    std::vector<Column> basis;
    std::vector<mpq_class> norms;
    for (const Column& c : columns) {
        Column q = c;
        for (std::size_t b = 0; b < basis.size(); ++b) {
            mpq_class dot = 0;
            for (std::size_t i = 0; i < n; ++i) dot += q[i] * basis[b][i];
            const mpq_class f = dot / norms[b];
            for (std::size_t i = 0; i < n; ++i) q[i] -= f * basis[b][i];
        }
        mpq_class norm = 0;
        for (std::size_t i = 0; i < n; ++i) norm += q[i] * q[i];
        if (norm == 0) {
            out.independent = false;
            continue;
        }
        basis.push_back(std::move(q));
        norms.push_back(norm);
    }
    out.fitted.assign(n, 0);
    for (std::size_t b = 0; b < basis.size(); ++b) {
        mpq_class dot = 0;
        for (std::size_t i = 0; i < n; ++i) dot += y[i] * basis[b][i];
        const mpq_class f = dot / norms[b];
        for (std::size_t i = 0; i < n; ++i) out.fitted[i] += f * basis[b][i];
    }
    mpq_class mean = 0;
    for (const mpq_class& v : y) mean += v;
    mean /= static_cast<unsigned long>(n);
    mpq_class sse = 0, sst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sse += (out.fitted[i] - y[i]) * (out.fitted[i] - y[i]);
        sst += (y[i] - mean) * (y[i] - mean);
    }
    out.r2 = sst == 0 ? 1.0 : mpq_class(1 - sse / sst).get_d();

    if (out.independent) {
        // Normal equations [XᵀX | Xᵀy], eliminated exactly.
        std::vector<std::vector<mpq_class>> m(p, std::vector<mpq_class>(p + 1, 0));
        for (std::size_t a = 0; a < p; ++a) {
            for (std::size_t b = 0; b < p; ++b)
                for (std::size_t i = 0; i < n; ++i) m[a][b] += columns[a][i] * columns[b][i];
            for (std::size_t i = 0; i < n; ++i) m[a][p] += columns[a][i] * y[i];
        }
        for (std::size_t c = 0; c < p; ++c) {
            std::size_t r = c;
            while (m[r][c] == 0) ++r;
            std::swap(m[r], m[c]);
            for (std::size_t k = 0; k < p; ++k) {
                if (k == c || m[k][c] == 0) continue;
                const mpq_class f = m[k][c] / m[c][c];
                for (std::size_t j = c; j <= p; ++j) m[k][j] -= f * m[c][j];
            }
        }
        out.coefficients.resize(p);
        for (std::size_t c = 0; c < p; ++c) out.coefficients[c] = m[c][p] / m[c][c];
    }
    return out;
}

std::vector<Column> powerColumns(const std::vector<double>& x, int degree)
{
    std::vector<Column> columns(static_cast<std::size_t>(degree) + 1, Column(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        mpq_class v = 1;
        for (int k = 0; k <= degree; ++k) {
            columns[static_cast<std::size_t>(k)][i] = v;
            v *= mpq_class(x[i]);
        }
    }
    return columns;
}

// Where a computed fit differs from the exact one more than rounding allows:
// fitted values by 1e-9 of the largest |y|, R^2 by 1e-9, and each coefficient
// by 1e-9 of the largest term it meets on the data (|a_k| max|x_k|, summed over
// the terms), so that a coefficient of a high power of a large x is held to
// what it contributes. Empty when the fit is right.
std::string compare(const ExactFit& exact, const std::vector<std::vector<double>>& regressorsByRow,
                    const std::vector<double>& y, const double* coefficients, const double* fitted, double r2)
{
    char buffer[200];
    double yMax = 0.0;
    for (double v : y) yMax = std::max(yMax, std::fabs(v));
    const double tolerance = 1e-9 * std::max(yMax, 1e-300);
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double want = exact.fitted[i].get_d();
        if (!(std::fabs(fitted[i] - want) <= tolerance)) {
            std::snprintf(buffer, sizeof buffer, "fitted[%zu] %.17g, exact %.17g", i, fitted[i], want);
            return buffer;
        }
    }
    if (!(std::fabs(r2 - exact.r2) <= 1e-9)) {
        std::snprintf(buffer, sizeof buffer, "R^2 %.17g, exact %.17g", r2, exact.r2);
        return buffer;
    }
    if (!exact.independent) return {};
    const std::size_t p = exact.coefficients.size();
    for (std::size_t k = 0; k < p; ++k) {
        // On the row where regressor k is largest: the sum of the terms'
        // sizes, in units of that regressor.
        const auto& row = *std::max_element(regressorsByRow.begin(), regressorsByRow.end(),
                                            [k](const auto& a, const auto& b) { return std::fabs(a[k]) < std::fabs(b[k]); });
        double scale = 0.0;
        for (std::size_t j = 0; j < p; ++j) scale += std::fabs(exact.coefficients[j].get_d() * row[j]);
        scale /= std::fabs(row[k]);
        const double want = exact.coefficients[k].get_d();
        if (!(std::fabs(coefficients[k] - want) <= 1e-9 * std::max(scale, std::fabs(want)))) {
            std::snprintf(buffer, sizeof buffer, "coefficient %zu %.17g, exact %.17g", k, coefficients[k], want);
            return buffer;
        }
    }
    return {};
}

std::vector<std::vector<double>> powerRows(const std::vector<double>& x, int degree)
{
    std::vector<std::vector<double>> rows;
    for (double v : x) {
        std::vector<double> row;
        double p = 1.0;
        for (int k = 0; k <= degree; ++k, p *= v) row.push_back(p);
        rows.push_back(row);
    }
    return rows;
}

struct PolynomialCase {
    std::string name;
    std::vector<double> x;
    std::vector<double> y;
    int degree;
    int status;
};

std::vector<double> range(double first, double step, int n)
{
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(first + step * i);
    return x;
}

std::vector<double> sinOf(const std::vector<double>& x, double centre)
{
    std::vector<double> y;
    for (double v : x) y.push_back(std::sin(v - centre));
    return y;
}

// Runs nbr_PolynomialCurveFit on one case and compares it with the exact fit;
// empty when right.
std::string checkPolynomial(const PolynomialCase& c)
{
    const int n = static_cast<int>(c.x.size());
    const std::size_t p = static_cast<std::size_t>(c.degree) + 1;
    std::vector<double> coef(p), fitted(c.x.size()), resid(c.x.size()), csig(p);
    double sigma = 0, r2 = 0, stats[NBR_STAT_COUNT] = {};
    int status = -1;
    const int s = nbr_PolynomialCurveFit(c.x.data(), c.y.data(), n, c.degree, coef.data(), fitted.data(),
                                         resid.data(), &sigma, csig.data(), &r2, stats, &status);
    if (s != c.status || status != c.status) return "status " + std::to_string(s);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        if (!(resid[i] == fitted[i] - c.y[i])) return "residual " + std::to_string(i) + " is not fitted - y";
    }
    const ExactFit exact = exactFit(powerColumns(c.x, c.degree), c.y);
    std::string wrong = compare(exact, powerRows(c.x, c.degree), c.y, coef.data(), fitted.data(), r2);
    if (!wrong.empty()) return wrong;

    // nbr_PFit evaluates the same polynomial, inside and outside the data.
    const double lo = *std::min_element(c.x.begin(), c.x.end());
    const double hi = *std::max_element(c.x.begin(), c.x.end());
    for (const double x0 : {lo, (lo + hi) / 2, hi + (hi - lo) / 4}) {
        double y0 = NAN;
        const int ps = nbr_PFit(c.x.data(), c.y.data(), n, x0, c.degree, &y0);
        if (ps != c.status + (x0 > hi ? NBR_OUTSIDE : 0)) return "nbr_PFit status " + std::to_string(ps);
        mpq_class want = 0, power = 1;
        double size = 0.0, yMax = 0.0;
        for (double v : c.y) yMax = std::max(yMax, std::fabs(v));
        if (exact.independent) {
            for (std::size_t k = 0; k < p; ++k) {
                want += exact.coefficients[k] * power;
                size += std::fabs(mpq_class(exact.coefficients[k] * power).get_d());
                power *= mpq_class(x0);
            }
            if (!(std::fabs(y0 - want.get_d()) <= 1e-9 * std::max(yMax, 1e-300) + 1e-12 * size))
                return "nbr_PFit at " + std::to_string(x0) + " gives " + std::to_string(y0) + ", exact " +
                       std::to_string(want.get_d());
        }
    }
    return {};
}

TEST(NumbraFitAccuracy, PolynomialFitsOfNearlyParallelPowers)
{
    std::vector<PolynomialCase> cases = {
        {"cubic of sin on 1000..1009", range(1000, 1, 10), sinOf(range(1000, 1, 10), 1004.5), 3, 0},
        {"line through 4 points, x scaled by 1e-6", range(0, 1e-6, 4), {1, 3, 2, 5}, 1, 0},
        {"line through 4 points, x scaled by 1e-150", range(0, 1e-150, 4), {1, 3, 2, 5}, 1, 0},
        {"line through 4 points, x scaled by 1e150", range(0, 1e150, 4), {1, 3, 2, 5}, 1, 0},
        {"quadratic, y scaled by 1e-200", range(-2, 1, 6), {4e-200, 1e-200, 0, 1.5e-200, 4e-200, 9.5e-200}, 2, 0},
        {"quintic on 5e5 + 0..11", range(5e5, 1, 12), sinOf(range(5e5, 1, 12), 5e5 + 5.5), 5, 0},
        {"falling x", range(30, -0.25, 9), sinOf(range(30, -0.25, 9), 29), 3, 0},
    };
    // Every offset, spread and degree of a sweep: the power columns grow more
    // nearly parallel as the offset outgrows the spread.
    for (const double offset : {0.0, 10.0, 1e3, 1e5, 1e7})
        for (const double spread : {1e-3, 1.0, 1e3})
            for (int degree = 1; degree <= 5; ++degree) {
                const std::vector<double> x = range(offset, spread / 10, 11);
                std::vector<double> y;
                for (std::size_t i = 0; i < x.size(); ++i) y.push_back(std::cos(1.7 * static_cast<double>(i)) + 0.1 * i);
                cases.push_back({"offset " + std::to_string(offset) + " spread " + std::to_string(spread) +
                                     " degree " + std::to_string(degree),
                                 x, y, degree, 0});
            }
    int failures = 0;
    for (const PolynomialCase& c : cases) {
        const std::string wrong = checkPolynomial(c);
        if (!wrong.empty()) {
            ++failures;
            ADD_FAILURE() << c.name << ": " << wrong;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << cases.size() << " fits";

    // The issue's own figure: R^2 of the cubic is 0.8222.
    const PolynomialCase& cubic = cases[0];
    double coef[4], r2 = 0;
    nbr_PolynomialCurveFit(cubic.x.data(), cubic.y.data(), 10, 3, coef, nullptr, nullptr, nullptr, nullptr, &r2,
                           nullptr, nullptr);
    EXPECT_NEAR(r2, 0.8222, 5e-5);
}

TEST(NumbraFitAccuracy, SingularIsDecidedWhateverTheScale)
{
    // Whether the columns are independent does not change when x or y are
    // scaled; a singular fit still gives the least-squares fitted values.
    std::vector<PolynomialCase> cases;
    for (const double scale : {1e-90, 1e-6, 1.0, 1e6, 1e90}) {
        auto scaled = [scale](std::vector<double> v) {
            for (double& e : v) e *= scale;
            return v;
        };
        cases.push_back({"all x equal", scaled({2, 2, 2, 2}), {1, 3, 2, 5}, 1, NBR_SINGULAR});
        cases.push_back({"two distinct x, degree 2", scaled({1, 1, 3, 3, 3}), {1, 2, 4, 5, 6}, 2, NBR_SINGULAR});
        cases.push_back({"three distinct x, degree 3", scaled({-1, 0, 0, 2, 2}), {1, 2, 4, 5, 6}, 3, NBR_SINGULAR});
        cases.push_back({"fewer points than coefficients", scaled({0, 1}), {1, 3}, 2, NBR_SINGULAR});
        cases.push_back({"a line", scaled({0, 1, 2, 3}), {1, 3, 2, 5}, 1, 0});
        cases.push_back({"a cubic", scaled({-3, -1, 0, 2, 3, 7}), {1, 3, 2, 5, 4, 4}, 3, 0});
    }
    for (const PolynomialCase& c : cases) {
        const std::string wrong = checkPolynomial(c);
        EXPECT_TRUE(wrong.empty()) << c.name << " at x scale " << c.x[1] << ": " << wrong;
    }
}

struct RegressionCase {
    const char* name;
    std::vector<std::vector<double>> X;  // rows of p - 1 regressors
    std::vector<double> y;
    int status;
};

TEST(NumbraFitAccuracy, MultipleRegressionOfNearlyParallelRegressors)
{
    std::vector<RegressionCase> cases;
    {
        // Two regressors, both about 1e6 and moving together but for a little.
        RegressionCase c{"regressors about 1e6", {}, {}, 0};
        for (int i = 0; i < 12; ++i) {
            const double a = 1e6 + i, b = 1e6 + 2 * i + std::sin(i);
            c.X.push_back({a, b});
            c.y.push_back(3 + 0.5 * a - 0.25 * b + std::cos(3.0 * i));
        }
        cases.push_back(c);
    }
    {
        RegressionCase c{"x and x^2 at 1e4", {}, {}, 0};
        for (int i = 0; i < 10; ++i) {
            const double x = 1e4 + i;
            c.X.push_back({x, x * x});
            c.y.push_back(std::sin(0.7 * i));
        }
        cases.push_back(c);
    }
    for (const double scale : {1e-100, 1.0, 1e100}) {
        RegressionCase c{"second regressor a multiple of the first", {}, {}, NBR_SINGULAR};
        for (int i = 0; i < 6; ++i) {
            c.X.push_back({scale * i, scale * (2.0 * i)});
            c.y.push_back(std::cos(1.0 * i));
        }
        cases.push_back(c);
        RegressionCase d{"a constant regressor", {}, {}, NBR_SINGULAR};
        for (int i = 0; i < 6; ++i) {
            d.X.push_back({scale * i, 7 * scale});
            d.y.push_back(std::cos(1.0 * i));
        }
        cases.push_back(d);
        RegressionCase e{"independent regressors", {}, {}, 0};
        for (int i = 0; i < 6; ++i) {
            e.X.push_back({scale * i, scale * (i % 3)});
            e.y.push_back(std::cos(1.0 * i));
        }
        cases.push_back(e);
    }
    for (const RegressionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.y.size(), p = c.X[0].size() + 1;
        std::vector<double> flat;
        std::vector<std::vector<double>> rows;
        std::vector<Column> columns(p, Column(n));
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<double> row{1.0};
            columns[0][i] = 1;
            for (std::size_t k = 0; k + 1 < p; ++k) {
                flat.push_back(c.X[i][k]);
                row.push_back(c.X[i][k]);
                columns[k + 1][i] = mpq_class(c.X[i][k]);
            }
            rows.push_back(row);
        }
        std::vector<double> coef(p), fitted(n), csig(p);
        double stats[NBR_STAT_COUNT] = {};
        int status = -1;
        EXPECT_EQ(nbr_CalculateMultipleRegessionCoefficients(flat.data(), c.y.data(), static_cast<int>(p),
                                                              static_cast<int>(n), coef.data(), fitted.data(),
                                                              nullptr, nullptr, csig.data(), stats, &status),
                  c.status);
        EXPECT_EQ(status, c.status);
        const ExactFit exact = exactFit(columns, c.y);
        EXPECT_EQ(compare(exact, rows, c.y, coef.data(), fitted.data(), stats[NBR_STAT_R2]), "");
        for (double v : coef) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(NumbraFitAccuracy, AConstantYHasNoFStatistic)
{
    // Nothing varies, so nothing is explained: no F from the rounding of the
    // fit, whatever the constant and the degree.
    for (const double constant : {2.0, 0.1, 1.0 / 3.0, 1e6 + 0.3, -7.77, 1e-250, 3.141592653589793e200}) {
        for (const int n : {7, 50, 200}) {
            for (int degree = 1; degree <= 5; ++degree) {
                SCOPED_TRACE(testing::Message() << "y = " << constant << ", " << n << " points, degree " << degree);
                std::vector<double> x;
                for (int i = 0; i < n; ++i) x.push_back(0.5 + 1.25 * i + 0.01 * (i % 3));
                const std::vector<double> y(x.size(), constant);
                std::vector<double> table(static_cast<std::size_t>(degree + 1) * 5);
                EXPECT_EQ(nbr_PFitData(x.data(), y.data(), n, degree, table.data()), NBR_BAD_DATA);
                EXPECT_EQ(table[0 * 5 + 3], 0.0);                              // F
                EXPECT_EQ(table[0 * 5 + 2], 1.0);                              // R^2: the fit is exact
                EXPECT_NEAR(table[0], constant, 1e-12 * std::fabs(constant));  // the constant term
                EXPECT_EQ(table[1 * 5 + 3], n - degree - 1);
            }
        }
    }
    // Data that do vary keep their F.
    const double x[] = {0, 1, 2, 3}, y[] = {1, 3, 2, 5};
    double table[10];
    EXPECT_EQ(nbr_PFitData(x, y, 4, 1, table), 0);
    EXPECT_NEAR(table[3], 6.05 / (2.7 / 2), 1e-9);
}

} // namespace
