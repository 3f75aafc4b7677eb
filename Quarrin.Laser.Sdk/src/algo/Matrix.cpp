/*
 * A dense matrix of doubles kept as one contiguous row-major block, data[0], with data[i] pointing
 * at row i; an empty matrix has data null and a zero dimension. Construction, copy and move manage
 * that block, and the arithmetic operators, block accessors and factories return new matrices or
 * write in place. Misuse is printed by fail and then thrown as an exception. The solvers work on
 * copies: solve is Gauss-Jordan elimination, inv is built on solve, det multiplies the diagonal
 * left by lu, and svd is a Householder bidiagonalisation followed by implicit-shift QR.
 */
#include "algo/Matrix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A library must not end its host: report the misuse and throw instead.
template <typename E>
[[noreturn]] void fail(const std::string& msg, std::ostream& os = std::cerr)
{
    // Prints the message to os (std::cerr unless given, as diag gives std::cout) and throws E
    // carrying the same text.
    os << msg << std::endl;
    throw E(msg);
}

std::string sizeMsg(const char* head, int ar, int ac, int br, int bc)
{
    std::ostringstream s;
    // head must end in "(", as in "(2x3) and (4x1)".
    s << head << ar << "x" << ac << ") and (" << br << "x" << bc << ")";
    return s.str();
}

std::string shapeMsg(const char* head, int r, int c)
{
    std::ostringstream s;
    s << head << r << "x" << c << ")";
    return s.str();
}

std::string blockMsg(const char* head, int i1, int i2, int j1, int j2, int r, int c)
{
    std::ostringstream s;
    s << head << " [" << i1 << ".." << i2 << "] x [" << j1 << ".." << j2 << "] of a (" << r << "x" << c
      << ") matrix.";
    return s.str();
}

// The magnitude of a with the sign of b; a b of zero counts as positive.
double sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Returns sqrt(a*a + b*b) by dividing by the larger magnitude, so the squares cannot overflow; for
// a = 3, b = 4 this gives r = 0.75 and 4 * sqrt(1.5625) = 5.
double pythag(double a, double b)
{
    const double absa = std::fabs(a);
    const double absb = std::fabs(b);
    if (absa > absb) {
        const double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    // Both zero: return 0 rather than compute 0/0.
    if (absb == 0.0) return 0.0;
    const double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

} // namespace

// The empty matrix: null data, 0 x 0.
Matrix::Matrix() : data(nullptr), rows(0), cols(0) {}

Matrix::Matrix(int m, int n) : data(nullptr), rows(0), cols(0) { allocateMemory(m, n); }

Matrix::Matrix(int m, int n, const double* val) : data(nullptr), rows(0), cols(0)
{
    allocateMemory(m, n);
    // A zero dimension leaves data null and a null val leaves all zeros; otherwise val must hold
    // rows*cols values in row-major order.
    if (!data || !val) return;
    std::copy(val, val + static_cast<size_t>(rows) * cols, data[0]);
}

Matrix::Matrix(const Matrix& M) : data(nullptr), rows(0), cols(0)
{
    allocateMemory(M.rows, M.cols);
    if (data) std::copy(M.data[0], M.data[0] + static_cast<size_t>(rows) * cols, data[0]);
}

// M is left as the empty matrix, so its destructor frees nothing.
Matrix::Matrix(Matrix&& M) noexcept : data(M.data), rows(M.rows), cols(M.cols)
{
    M.data = nullptr;
    M.rows = 0;
    M.cols = 0;
}

Matrix::~Matrix() { releaseMemory(); }

Matrix& Matrix::operator=(const Matrix& M)
{
    if (this == &M) return *this;
    // A different shape goes through a fresh copy; the same shape is copied into the existing
    // block without a new allocation.
    if (rows != M.rows || cols != M.cols) {
        // Storage of the new shape first: when it cannot be had, this matrix keeps its shape and values.
        Matrix fresh(M);
        return *this = std::move(fresh);
    }
    if (data) std::copy(M.data[0], M.data[0] + static_cast<size_t>(rows) * cols, data[0]);
    return *this;
}

Matrix& Matrix::operator=(Matrix&& M) noexcept
{
    if (this == &M) return *this;
    // The old block is freed before this matrix takes over M's block.
    releaseMemory();
    data = M.data;
    rows = M.rows;
    cols = M.cols;
    M.data = nullptr;
    M.rows = 0;
    M.cols = 0;
    return *this;
}

void Matrix::allocateMemory(int m, int n)
{
    // std::abs(INT_MIN) cannot be represented, so that size is refused; any other negative size is
    // taken by its magnitude, so Matrix(-2, 3) is 2 x 3.
    if (m == INT_MIN || n == INT_MIN) {
        fail<std::invalid_argument>(shapeMsg("ERROR: Trying to allocate a matrix of size (", m, n));
    }
    rows = std::abs(m);
    cols = std::abs(n);
    data = nullptr;
    // A 0 x 5 request keeps rows 0 and cols 5 with null data.
    if (rows == 0 || cols == 0) return;
    double** p = new double*[rows];
    try {
        // The () zero-fills the values; when that allocation throws, the row-pointer array is
        // freed before the exception goes on.
        p[0] = new double[static_cast<size_t>(rows) * cols]();
    } catch (...) {
        delete[] p;
        throw;
    }
    // Every row points into the one block, which is why copy, fill and reshape can treat data[0]
    // as rows*cols consecutive values.
    for (int i = 1; i < rows; i++) p[i] = p[0] + static_cast<size_t>(i) * cols;
    data = p;
}

void Matrix::releaseMemory()
{
    if (data) {
        delete[] data[0];
        delete[] data;
        data = nullptr;
    }
}

void Matrix::getData(double* val, int i1, int j1, int i2, int j2) const
{
    // -1 for i2 or j2 means the last row or column.
    if (i2 == -1) i2 = rows - 1;
    if (j2 == -1) j2 = cols - 1;
    // An inverted range writes nothing and does not throw; otherwise val must hold
    // (i2-i1+1)*(j2-j1+1) values and receives them row by row.
    if (i2 < i1 || j2 < j1) return;
    // Reading outside the storage would be silent memory corruption of the caller's buffer.
    if (i1 < 0 || j1 < 0 || i2 >= rows || j2 >= cols) {
        fail<std::invalid_argument>(blockMsg("ERROR: Cannot get submatrix", i1, i2, j1, j2, rows, cols));
    }
    size_t k = 0;
    for (int i = i1; i <= i2; i++)
        for (int j = j1; j <= j2; j++) val[k++] = data[i][j];
}

Matrix Matrix::getMat(int i1, int j1, int i2, int j2) const
{
    if (i2 == -1) i2 = rows - 1;
    if (j2 == -1) j2 = cols - 1;
    // Unlike getData, an inverted range throws here.
    if (i1 < 0 || i2 >= rows || j1 < 0 || j2 >= cols || i2 < i1 || j2 < j1) {
        fail<std::invalid_argument>(blockMsg("ERROR: Cannot get submatrix", i1, i2, j1, j2, rows, cols));
    }
    Matrix M(i2 - i1 + 1, j2 - j1 + 1);
    for (int i = 0; i < M.rows; i++)
        for (int j = 0; j < M.cols; j++) M.data[i][j] = data[i1 + i][j1 + j];
    return M;
}

void Matrix::setMat(const Matrix& M, int i1, int j1)
{
    // The sums are taken in long long so that i1 + M.rows cannot overflow int.
    if (i1 < 0 || j1 < 0 || static_cast<long long>(i1) + M.rows > rows ||
        static_cast<long long>(j1) + M.cols > cols) {
        fail<std::invalid_argument>(blockMsg("ERROR: Cannot set submatrix", i1, i1 + M.rows - 1, j1,
                                             j1 + M.cols - 1, rows, cols));
    }
    for (int i = 0; i < M.rows; i++)
        for (int j = 0; j < M.cols; j++) data[i1 + i][j1 + j] = M.data[i][j];
}

void Matrix::setVal(double s, int i1, int j1, int i2, int j2)
{
    if (i2 == -1) i2 = rows - 1;
    if (j2 == -1) j2 = cols - 1;
    if (i2 < i1 || j2 < j1) {
        fail<std::invalid_argument>("ERROR in setVal: Indices must be ordered (i1<=i2, j1<=j2).");
    }
    if (i1 < 0 || j1 < 0 || i2 >= rows || j2 >= cols) {
        fail<std::invalid_argument>(blockMsg("ERROR: Cannot set values of submatrix", i1, i2, j1, j2, rows, cols));
    }
    for (int i = i1; i <= i2; i++)
        for (int j = j1; j <= j2; j++) data[i][j] = s;
}

void Matrix::setDiag(double s, int i1, int i2)
{
    // The default end is the last diagonal index, min(rows, cols) - 1, so non-square matrices are
    // covered.
    if (i2 == -1) i2 = std::min(rows, cols) - 1;
    if (i2 < i1) return;
    if (i1 < 0 || i2 >= std::min(rows, cols)) {
        std::ostringstream m;
        m << "ERROR: Cannot set diagonal [" << i1 << ".." << i2 << "] of a (" << rows << "x" << cols
          << ") matrix.";
        fail<std::invalid_argument>(m.str());
    }
    for (int i = i1; i <= i2; i++) data[i][i] = s;
}

void Matrix::zero() { setVal(0); }

void Matrix::eye()
{
    // An empty matrix has nothing to set; otherwise ones go on the leading diagonal of any shape.
    if (!data) return;
    std::fill(data[0], data[0] + static_cast<size_t>(rows) * cols, 0.0);
    const int n = std::min(rows, cols);
    for (int i = 0; i < n; i++) data[i][i] = 1.0;
}

Matrix Matrix::extractCols(const std::vector<int>& idx) const
{
    Matrix M(rows, static_cast<int>(idx.size()));
    for (int j = 0; j < M.cols; j++) {
        const int c = idx[static_cast<size_t>(j)];
        // An index outside the columns leaves that output column zero, and repeated indices copy a
        // column twice; for idx {2, -1} on three columns, column 0 gets column 2 and column 1
        // stays zero.
        if (c < 0 || c >= cols) continue;
        for (int i = 0; i < rows; i++) M.data[i][j] = data[i][c];
    }
    return M;
}

Matrix Matrix::eye(int m)
{
    // The new matrix is already zero, so only the diagonal is written.
    Matrix M(m, m);
    for (int i = 0; i < M.rows; i++) M.data[i][i] = 1.0;
    return M;
}

Matrix Matrix::ones(int m, int n)
{
    Matrix M(m, n);
    if (M.data) std::fill(M.data[0], M.data[0] + static_cast<size_t>(M.rows) * M.cols, 1.0);
    return M;
}

Matrix Matrix::diag(const Matrix& v)
{
    // Only a column or row vector of two or more elements is accepted; a 1 x 1 matrix is refused.
    if (v.rows > 1 && v.cols == 1) {
        Matrix M(v.rows, v.rows);
        for (int i = 0; i < v.rows; i++) M.data[i][i] = v.data[i][0];
        return M;
    }
    if (v.rows == 1 && v.cols > 1) {
        Matrix M(v.cols, v.cols);
        for (int i = 0; i < v.cols; i++) M.data[i][i] = v.data[0][i];
        return M;
    }
    fail<std::invalid_argument>(
        shapeMsg("ERROR: Trying to create diagonal matrix from vector of size (", v.rows, v.cols), std::cout);
}

Matrix Matrix::cross(const Matrix& a, const Matrix& b)
{
    if (a.rows != 3 || a.cols != 1 || b.rows != 3 || b.cols != 1) {
        fail<std::invalid_argument>("ERROR: Cross product vectors must be of size (3x1)");
    }
    Matrix c(3, 1);
    // c = a x b, component by component.
    c.data[0][0] = a.data[1][0] * b.data[2][0] - a.data[2][0] * b.data[1][0];
    c.data[1][0] = a.data[2][0] * b.data[0][0] - a.data[0][0] * b.data[2][0];
    c.data[2][0] = a.data[0][0] * b.data[1][0] - a.data[1][0] * b.data[0][0];
    return c;
}

Matrix Matrix::reshape(const Matrix& M, int m, int n)
{
    // Unlike the constructor, negative sizes are refused here; only the element count has to
    // match.
    if (m < 0 || n < 0 || static_cast<long long>(M.rows) * M.cols != static_cast<long long>(m) * n) {
        std::ostringstream s;
        s << "ERROR: Trying to reshape a matrix of size (" << M.rows << "x" << M.cols << ") to size (" << m
          << "x" << n << ")";
        fail<std::invalid_argument>(s.str());
    }
    Matrix R(m, n);
    // The values keep their row-major sequence: a 2 x 3 matrix reshaped to 3 x 2 reads its six
    // values in the same order.
    if (R.data) std::copy(M.data[0], M.data[0] + static_cast<size_t>(m) * n, R.data[0]);
    return R;
}

Matrix Matrix::rotMatX(const double& angle)
{
    const double s = std::sin(angle), c = std::cos(angle);
    // Right-handed rotation by angle radians about X, written row by row; rotMatY and rotMatZ
    // follow the same layout.
    const double v[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    return Matrix(3, 3, v);
}

Matrix Matrix::rotMatY(const double& angle)
{
    const double s = std::sin(angle), c = std::cos(angle);
    const double v[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    return Matrix(3, 3, v);
}

Matrix Matrix::rotMatZ(const double& angle)
{
    const double s = std::sin(angle), c = std::cos(angle);
    const double v[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    return Matrix(3, 3, v);
}

Matrix Matrix::operator+(const Matrix& B) const
{
    // Shapes must match exactly; no broadcasting.
    if (rows != B.rows || cols != B.cols) {
        fail<std::invalid_argument>(sizeMsg("ERROR: Trying to add matrices of size (", rows, cols, B.rows, B.cols));
    }
    Matrix C(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) C.data[i][j] = data[i][j] + B.data[i][j];
    return C;
}

Matrix Matrix::operator-(const Matrix& B) const
{
    if (rows != B.rows || cols != B.cols) {
        fail<std::invalid_argument>(
            sizeMsg("ERROR: Trying to subtract matrices of size (", rows, cols, B.rows, B.cols));
    }
    Matrix C(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) C.data[i][j] = data[i][j] - B.data[i][j];
    return C;
}

Matrix Matrix::operator*(const Matrix& B) const
{
    if (cols != B.rows) {
        fail<std::invalid_argument>(
            sizeMsg("ERROR: Trying to multiply matrices of size (", rows, cols, B.rows, B.cols));
    }
    Matrix C(rows, B.cols);
    // Plain triple loop, rows * B.cols dot products of length cols.
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < B.cols; j++) {
            double sum = 0.0;
            for (int k = 0; k < cols; k++) sum += data[i][k] * B.data[k][j];
            C.data[i][j] = sum;
        }
    return C;
}

Matrix Matrix::operator*(const double& s) const
{
    Matrix C(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) C.data[i][j] = data[i][j] * s;
    return C;
}

Matrix Matrix::operator/(const Matrix& B) const
{
    Matrix C(rows, cols);
    // An exactly zero divisor leaves the element at 0.
    auto divide = [](double a, double b) { return b == 0.0 ? 0.0 : a / b; };
    // Same shape divides element by element, a rows x 1 divisor divides row i by B[i][0], and a 1
    // x cols divisor divides column j by B[0][j]; a 2 x 3 matrix over a 2 x 1 vector takes the
    // first two branches' second.
    if (B.rows == rows && B.cols == cols) {
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) C.data[i][j] = divide(data[i][j], B.data[i][j]);
    } else if (B.rows == rows && B.cols == 1) {
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) C.data[i][j] = divide(data[i][j], B.data[i][0]);
    } else if (B.rows == 1 && B.cols == cols) {
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < cols; j++) C.data[i][j] = divide(data[i][j], B.data[0][j]);
    } else {
        fail<std::invalid_argument>(sizeMsg("ERROR: Trying to divide matrices of size (", rows, cols, B.rows, B.cols));
    }
    return C;
}

Matrix Matrix::operator/(const double& s) const
{
    // Any divisor whose magnitude is below 1e-20 is treated as zero.
    if (std::fabs(s) < 1e-20) fail<std::domain_error>("ERROR: Trying to divide by zero!");
    Matrix C(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) C.data[i][j] = data[i][j] / s;
    return C;
}

Matrix Matrix::operator-() const
{
    Matrix C(rows, cols);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) C.data[i][j] = -data[i][j];
    return C;
}

Matrix Matrix::operator~() const
{
    // Transpose: element (i, j) moves to (j, i).
    Matrix C(cols, rows);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) C.data[j][i] = data[i][j];
    return C;
}

double Matrix::l2norm() const
{
    double norm = 0.0;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) norm += data[i][j] * data[i][j];
    return std::sqrt(norm);
}

double Matrix::mean() const
{
    double sum = 0.0;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) sum += data[i][j];
    // An empty matrix divides 0 by 0 and yields NaN.
    return sum / (static_cast<double>(rows) * cols);
}

bool Matrix::lu(int* idx, double& d, double /*eps*/)
{
    // Crout decomposition with scaled partial pivoting, in place: L's multipliers below the
    // diagonal (unit diagonal implied), U on and above it; idx[j] records the row swapped into j,
    // and d ends as +1 or -1 by the number of swaps.
    if (rows != cols) fail<std::invalid_argument>(shapeMsg("ERROR: Trying to LU decompose a matrix of size (", rows, cols));
    const int n = rows;
    d = 1.0;
    std::vector<double> vv(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        for (int j = 0; j < n; j++) big = std::max(big, std::fabs(data[i][j]));
        // A row of zeros returns false before any value has been changed.
        if (big == 0.0) return false;
        // vv holds each row's reciprocal largest magnitude, so pivots are chosen by their size
        // relative to their own row.
        vv[static_cast<size_t>(i)] = 1.0 / big;
    }
    for (int j = 0; j < n; j++) {
        // Finishes U's entries above the diagonal in column j.
        for (int i = 0; i < j; i++)
            for (int k = 0; k < i; k++) data[i][j] -= data[i][k] * data[k][j];
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; i++) {
            for (int k = 0; k < j; k++) data[i][j] -= data[i][k] * data[k][j];
            const double w = vv[static_cast<size_t>(i)] * std::fabs(data[i][j]);
            // >= lets a later row win a tie, and picks some row even when the whole column is
            // zero.
            if (w >= big) {
                big = w;
                imax = i;
            }
        }
        if (imax != j) {
            // Whole rows are swapped, including the L part already computed; row j's scale moves
            // with it to slot imax.
            std::swap_ranges(data[imax], data[imax] + n, data[j]);
            d = -d;
            vv[static_cast<size_t>(imax)] = vv[static_cast<size_t>(j)];
        }
        idx[j] = imax;
        // A zero pivot means the whole remaining column is zero: L stays 0 there rather than 0/0,
        // so a singular matrix decomposes with a zero on U's diagonal.
        if (j != n - 1 && data[j][j] != 0.0) {
            const double inv = 1.0 / data[j][j];
            for (int i = j + 1; i < n; i++) data[i][j] *= inv;
        }
    }
    return true;
}

bool Matrix::solve(Matrix& M, double eps)
{
    // this holds the right-hand sides B (n x p) and M the n x n coefficients; on success M becomes
    // M's inverse and this becomes X with M X = B.
    if (M.rows != M.cols || M.rows < 1 || rows != M.rows || cols < 1) {
        fail<std::invalid_argument>(
            sizeMsg("ERROR: Trying to eliminate matrices of size (", M.rows, M.cols, rows, cols));
    }
    const int n = M.rows;
    const int p = cols;
    Matrix A(M);
    Matrix B(*this);
    std::vector<int> ipiv(static_cast<size_t>(n), 0), indxr(static_cast<size_t>(n)), indxc(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        int irow = -1, icol = -1;
        // Full pivoting: searches the rows and columns not yet pivoted for the element of largest
        // magnitude; ipiv counts the columns used.
        for (int j = 0; j < n; j++) {
            if (ipiv[static_cast<size_t>(j)] == 1) continue;
            for (int k = 0; k < n; k++) {
                if (ipiv[static_cast<size_t>(k)] != 0) continue;
                if (std::fabs(A.data[j][k]) >= big) {
                    big = std::fabs(A.data[j][k]);
                    irow = j;
                    icol = k;
                }
            }
        }
        // Only when no candidate compares >= 0, as with all-NaN entries.
        if (icol < 0) return false;
        ++ipiv[static_cast<size_t>(icol)];
        // The pivot is moved onto the diagonal by swapping rows in both A and B; the column order
        // is undone after the loop.
        if (irow != icol) {
            std::swap_ranges(A.data[irow], A.data[irow] + n, A.data[icol]);
            std::swap_ranges(B.data[irow], B.data[irow] + p, B.data[icol]);
        }
        indxr[static_cast<size_t>(i)] = irow;
        indxc[static_cast<size_t>(i)] = icol;
        // Callers here pass 1e-20 as the singularity bound.
        if (std::fabs(A.data[icol][icol]) < eps) return false;
        const double pivinv = 1.0 / A.data[icol][icol];
        // Setting the pivot to 1 before scaling leaves 1/pivot in that slot, which builds the
        // inverse in place of A.
        A.data[icol][icol] = 1.0;
        for (int l = 0; l < n; l++) A.data[icol][l] *= pivinv;
        for (int l = 0; l < p; l++) B.data[icol][l] *= pivinv;
        for (int ll = 0; ll < n; ll++) {
            if (ll == icol) continue;
            // Eliminates column icol from every other row; the same trick leaves -f/pivot in
            // A[ll][icol].
            const double f = A.data[ll][icol];
            A.data[ll][icol] = 0.0;
            for (int l = 0; l < n; l++) A.data[ll][l] -= A.data[icol][l] * f;
            for (int l = 0; l < p; l++) B.data[ll][l] -= B.data[icol][l] * f;
        }
    }
    // Undoes the column swaps in reverse order to unscramble the inverse; B needs no such step.
    for (int l = n - 1; l >= 0; l--) {
        const int r = indxr[static_cast<size_t>(l)], c = indxc[static_cast<size_t>(l)];
        if (r != c)
            for (int k = 0; k < n; k++) std::swap(A.data[k][r], A.data[k][c]);
    }
    // Both results are whole: hand them over only now, so a refusal leaves both operands as they were.
    M = std::move(A);
    *this = std::move(B);
    return true;
}

Matrix Matrix::inv(const Matrix& M)
{
    if (M.rows != M.cols) fail<std::invalid_argument>(shapeMsg("ERROR: Trying to invert matrix of size (", M.rows, M.cols));
    // An empty matrix is refused by solve with its size message.
    Matrix A(M);
    Matrix R = eye(M.rows);
    if (!R.solve(A, 1e-20)) {
        // A singular matrix throws here, while the member inv returns false and keeps its values.
        fail<std::domain_error>(shapeMsg("ERROR: Trying to invert a singular matrix of size (", M.rows, M.cols));
    }
    return R;
}

bool Matrix::inv()
{
    if (rows != cols) fail<std::invalid_argument>(shapeMsg("ERROR: Trying to invert matrix of size (", rows, cols));
    Matrix A(*this);
    // Only on success does this matrix take the inverse.
    Matrix R = eye(rows);
    if (!R.solve(A, 1e-20)) return false;
    *this = std::move(R);
    return true;
}

double Matrix::det() const
{
    if (rows != cols) {
        fail<std::invalid_argument>(shapeMsg("ERROR: Trying to compute determinant of a matrix of size (", rows, cols));
    }
    Matrix A(*this);
    std::vector<int> idx(static_cast<size_t>(rows));
    double d = 1.0;
    // A zero row makes lu return false, giving 0.
    if (!A.lu(idx.data(), d, 1e-20)) return 0.0;
    // The determinant is the product of U's diagonal times the swap parity; for [[0,1],[1,0]] the
    // rows swap once (d = -1), U's diagonal is 1, 1 and the result is -1.
    for (int i = 0; i < rows; i++) d *= A.data[i][i];
    return d + 0.0; // no -0 for a singular matrix
}

void Matrix::svd(Matrix& U2, Matrix& W, Matrix& V) const
{
    const int m = rows, n = cols;
    // U is an m x n working copy that ends as the left vectors; w holds the diagonal and rv1 the
    // superdiagonal of the bidiagonal form.
    Matrix U(*this);
    U2 = Matrix(m, m);
    V = Matrix(n, n);
    std::vector<double> w(static_cast<size_t>(n)), rv1(static_cast<size_t>(n));
    int l = 0, nm = 0;
    double anorm = 0.0, c, f, g = 0.0, h, s, scale = 0.0, x, y, z;
    auto u = [&U](int i, int j) -> double& { return U.data[i][j]; };
    auto v = [&V](int i, int j) -> double& { return V.data[i][j]; };

    // Householder reduction to bidiagonal form.
    for (int i = 0; i < n; i++) {
        l = i + 1;
        // The superdiagonal entry produced by the previous row's transform.
        rv1[i] = scale * g;
        g = s = scale = 0.0;
        if (i < m) {
            // Dividing by the column's magnitude sum keeps s from overflowing or underflowing.
            for (int k = i; k < m; k++) scale += std::fabs(u(k, i));
            if (scale != 0.0) {
                for (int k = i; k < m; k++) {
                    u(k, i) /= scale;
                    s += u(k, i) * u(k, i);
                }
                f = u(i, i);
                // g takes the sign opposite to f, so f - g adds magnitudes instead of cancelling.
                g = -sign(std::sqrt(s), f);
                h = f * g - s;
                u(i, i) = f - g;
                for (int j = l; j < n; j++) {
                    s = 0.0;
                    for (int k = i; k < m; k++) s += u(k, i) * u(k, j);
                    f = s / h;
                    for (int k = i; k < m; k++) u(k, j) += f * u(k, i);
                }
                for (int k = i; k < m; k++) u(k, i) *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        // The row transform zeroes row i right of its superdiagonal; the last column has none.
        if (i < m && i != n - 1) {
            for (int k = l; k < n; k++) scale += std::fabs(u(i, k));
            if (scale != 0.0) {
                for (int k = l; k < n; k++) {
                    u(i, k) /= scale;
                    s += u(i, k) * u(i, k);
                }
                f = u(i, l);
                g = -sign(std::sqrt(s), f);
                h = f * g - s;
                u(i, l) = f - g;
                for (int k = l; k < n; k++) rv1[k] = u(i, k) / h;
                for (int j = l; j < m; j++) {
                    s = 0.0;
                    for (int k = l; k < n; k++) s += u(j, k) * u(i, k);
                    for (int k = l; k < n; k++) u(j, k) += s * rv1[k];
                }
                for (int k = l; k < n; k++) u(i, k) *= scale;
            }
        }
        // anorm bounds the bidiagonal's size; below, x + anorm == anorm means x is lost in anorm's
        // rounding and counts as zero.
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }
    // Right-hand transformations.
    for (int i = n - 1; i >= 0; i--) {
        // Builds V from the row Householder vectors stored in U, last to first.
        if (i < n - 1) {
            if (g != 0.0) {
                for (int j = l; j < n; j++) v(j, i) = (u(i, j) / u(i, l)) / g; // double division avoids underflow
                for (int j = l; j < n; j++) {
                    s = 0.0;
                    for (int k = l; k < n; k++) s += u(i, k) * v(k, j);
                    for (int k = l; k < n; k++) v(k, j) += s * v(k, i);
                }
            }
            for (int j = l; j < n; j++) v(i, j) = v(j, i) = 0.0;
        }
        v(i, i) = 1.0;
        g = rv1[i];
        l = i;
    }
    // Left-hand transformations.
    for (int i = std::min(m, n) - 1; i >= 0; i--) {
        l = i + 1;
        g = w[i];
        for (int j = l; j < n; j++) u(i, j) = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j < n; j++) {
                s = 0.0;
                for (int k = l; k < m; k++) s += u(k, i) * u(k, j);
                f = (s / u(i, i)) * g;
                for (int k = i; k < m; k++) u(k, j) += f * u(k, i);
            }
            for (int j = i; j < m; j++) u(j, i) *= g;
        } else {
            for (int j = i; j < m; j++) u(j, i) = 0.0;
        }
        ++u(i, i);
    }
    // Diagonalisation of the bidiagonal form by implicit-shift QR.
    for (int k = n - 1; k >= 0; k--) {
        // Up to 30 QR sweeps for each singular value, from the last upward.
        for (int its = 0; its < 30; its++) {
            bool flag = true;
            // Looks for a split: a negligible rv1[l] decouples the block, and a negligible w[nm]
            // first needs rv1[l] cancelled by the rotations below.
            for (l = k; l >= 0; l--) {
                nm = l - 1;
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    flag = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) break; // rv1[0] == 0 stops the loop at l = 0
            }
            if (flag) {
                c = 0.0;
                s = 1.0;
                for (int i = l; i <= k; i++) {
                    f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    h = pythag(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 0; j < m; j++) {
                        y = u(j, nm);
                        z = u(j, i);
                        u(j, nm) = y * c + z * s;
                        u(j, i) = z * c - y * s;
                    }
                }
            }
            z = w[k];
            // Converged: a negative value is made positive by negating V's column k.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 0; j < n; j++) v(j, k) = -v(j, k);
                }
                break;
            }
            // The 30th sweep prints this and still runs, and the loop then ends with whatever w[k]
            // holds.
            if (its == 29) std::cerr << "ERROR in SVD: No convergence in 30 iterations" << std::endl;
            x = w[l];
            nm = k - 1;
            y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            // The shift comes from the bottom 2 x 2 minor of the bidiagonal block.
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = pythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;
            c = s = 1.0;
            // Chases the bulge down the block with Givens rotations, applied to V's and U's
            // columns j and i.
            for (int j = l; j <= nm; j++) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 0; jj < n; jj++) {
                    x = v(jj, j);
                    z = v(jj, i);
                    v(jj, j) = x * c + z * s;
                    v(jj, i) = z * c - x * s;
                }
                z = pythag(f, h);
                w[j] = z;
                if (z != 0.0) { // the rotation is arbitrary when z is 0
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < m; jj++) {
                    y = u(jj, j);
                    z = u(jj, i);
                    u(jj, j) = y * c + z * s;
                    u(jj, i) = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    // Descending order by Shell sort; columns of U and V move with their values.
    int inc = 1;
    // Increments run 1, 4, 13, 40 until one exceeds n; for n = 5 the growth stops at 13 and the
    // passes use 4, then 1.
    do {
        inc *= 3;
        inc++;
    } while (inc <= n);
    std::vector<double> su(static_cast<size_t>(m)), sv(static_cast<size_t>(n));
    do {
        inc /= 3;
        for (int i = inc; i < n; i++) {
            const double sw = w[i];
            for (int k = 0; k < m; k++) su[k] = u(k, i);
            for (int k = 0; k < n; k++) sv[k] = v(k, i);
            int j = i;
            // i starts at inc, so j - inc is never negative on the first test.
            while (w[j - inc] < sw) {
                w[j] = w[j - inc];
                for (int k = 0; k < m; k++) u(k, j) = u(k, j - inc);
                for (int k = 0; k < n; k++) v(k, j) = v(k, j - inc);
                j -= inc;
                if (j < inc) break;
            }
            w[j] = sw;
            for (int k = 0; k < m; k++) u(k, j) = su[k];
            for (int k = 0; k < n; k++) v(k, j) = sv[k];
        }
    } while (inc > 1);
    // Flip signs so that most elements of each column pair are non-negative.
    for (int k = 0; k < n; k++) {
        int neg = 0;
        for (int i = 0; i < m; i++)
            if (u(i, k) < 0.0) neg++;
        for (int j = 0; j < n; j++)
            if (v(j, k) < 0.0) neg++;
        // Integer division sets the bar: with m = 3 and n = 2, three or more negatives of five
        // flip the pair.
        if (neg > (m + n) / 2) {
            for (int i = 0; i < m; i++) u(i, k) = -u(i, k);
            for (int j = 0; j < n; j++) v(j, k) = -v(j, k);
        }
    }
    const int mn = std::min(m, n);
    // Only the first min(m, n) values, the largest after the sort, go out.
    W = Matrix(mn, 1, w.data());
    // U2 starts at zero, so when m > n its last m - n columns stay zero.
    if (m > 0 && n > 0) U2.setMat(U.getMat(0, 0, m - 1, mn - 1), 0, 0);
}

std::ostream& operator<<(std::ostream& out, const Matrix& M)
{
    if (M.rows == 0 || M.cols == 0) return out << "[empty matrix]";
    char buf[512]; // %f of the largest double needs over 300 characters
    for (int i = 0; i < M.rows; i++) {
        for (int j = 0; j < M.cols; j++) {
            // Each element fixed at 7 decimals in a 12-wide field; rows are separated by endl,
            // with no newline after the last.
            std::snprintf(buf, sizeof buf, "%12.7f ", M.data[i][j]);
            out << buf;
        }
        if (i < M.rows - 1) out << std::endl;
    }
    return out;
}
