/*
 * Checks the Matrix class end to end: storage and copies, block reads and writes, arithmetic, LU,
 * solving, inversion, determinant, SVD, rotations, reshaping and printing. The helper make builds
 * a matrix from values listed row by row, and expectElements compares shape and elements in that
 * same row-major order. expectFailure runs one misuse with both standard streams captured. It then
 * requires two things: the caught exception's text, and exactly one printed line on the chosen
 * stream, each equal to the expected message. Misuse cases are table-driven, so each refused call
 * is checked for its exception type, its exact text and its stream.
 */
#include "algo/Matrix.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Values in v are taken row by row, as the block tests confirm: make(3, 3, {1..9}).getMat(1, 0, 2,
// 1) yields {4, 5, 7, 8}.
Matrix make(int m, int n, std::vector<double> v) { return Matrix(m, n, v.data()); }

// The shape is asserted first, so a wrong shape stops this helper before it indexes data out of
// range. Element (i, j) is compared with v[i * n + j], so for a 3x4 matrix, (1, 2) is checked
// against v[6]. tol 0 asks for exact equality, and each mismatch names its row and column.
void expectElements(const Matrix& M, int m, int n, const std::vector<double>& v, double tol = 0.0)
{
    ASSERT_EQ(M.rows, m);
    ASSERT_EQ(M.cols, n);
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) EXPECT_NEAR(M.data[i][j], v[static_cast<size_t>(i * n + j)], tol) << i << "," << j;
}

// Selects which captured stream must carry the message; the other must stay empty.
enum class Stream { Err, Out };

// The misuse is reported as one line on its stream and as an exception of the given type.
template <typename E>
void expectFailure(const std::function<void()>& f, const std::string& msg, Stream stream = Stream::Err)
{
    // Both streams are captured before f runs so the printed line can be compared, and nothing
    // leaks into the test log.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // A call that throws nothing leaves this text, which then fails the comparison with a readable
    // value.
    std::string what = "<no exception>";
    try {
        f();
    } catch (const E& e) {
        what = e.what();
    }
    // Both captures are read on every path, ending the capture whether or not f threw.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(what, msg);
    // The message must appear exactly once, followed by one newline.
    EXPECT_EQ(stream == Stream::Err ? err : out, msg + "\n");
    EXPECT_EQ(stream == Stream::Err ? out : err, "");
}

} // namespace

TEST(MatrixStorage, ShapesAndCopies)
{
    // A negative count is taken as its magnitude, so -2 gives two rows, and the new elements read
    // as zero.
    Matrix neg(-2, 3);
    EXPECT_EQ(neg.rows, 2);
    EXPECT_EQ(neg.cols, 3);
    EXPECT_EQ(neg.data[1][2], 0.0);

    // A zero in either dimension, or a default construction, leaves data null; copying or
    // assigning such a matrix carries the shape over and keeps data null.
    for (const Matrix& empty : {Matrix(0, 5), Matrix(3, 0), Matrix()}) {
        EXPECT_EQ(empty.data, nullptr);
        const Matrix copy(empty);
        EXPECT_EQ(copy.data, nullptr);
        EXPECT_EQ(copy.rows, empty.rows);
        EXPECT_EQ(copy.cols, empty.cols);
        // The target starts with storage of its own, so this assignment must leave it null too.
        Matrix assigned = make(2, 2, {1, 2, 3, 4});
        assigned = empty;
        EXPECT_EQ(assigned.data, nullptr);
        EXPECT_EQ(assigned.rows, empty.rows);
        EXPECT_EQ(assigned.cols, empty.cols);
    }

    Matrix a = make(2, 2, {1, 2, 3, 4});
    Matrix b(a);
    b.data[0][0] = 9;
    EXPECT_EQ(a.data[0][0], 1.0); // deep copy
    // Self-assignment must keep the values.
    a = a;
    expectElements(a, 2, 2, {1, 2, 3, 4});
    Matrix c(3, 1);
    c = a; // reshaped by assignment
    expectElements(c, 2, 2, {1, 2, 3, 4});

    // Storage for a new shape that cannot be had leaves the target whole: shape and values as they were.
    Matrix impossible;
    // Rows set to INT_MIN give a shape whose storage cannot be made; the assignment must throw and
    // leave c as it was. Its printed message is captured and discarded.
    impossible.rows = INT_MIN;
    impossible.cols = 1;
    testing::internal::CaptureStderr();
    EXPECT_THROW(c = impossible, std::invalid_argument);
    testing::internal::GetCapturedStderr();
    // Returns impossible to an ordinary empty shape for the rest of its life.
    impossible.rows = 0;
    expectElements(c, 2, 2, {1, 2, 3, 4});
}

TEST(MatrixAccess, BlocksFillsAndColumns)
{
    const Matrix a = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // With no end indices, the block runs to the last row and column. With them, the ranges are
    // inclusive, so rows 1..2 and columns 0..1 give {4, 5, 7, 8}.
    expectElements(a.getMat(0, 0), 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    expectElements(a.getMat(1, 0, 2, 1), 2, 2, {4, 5, 7, 8});

    double buf[4] = {};
    // Copies the inclusive block rows 0..1 by columns 1..2 into buf, row by row.
    a.getData(buf, 0, 1, 1, 2);
    EXPECT_EQ(std::vector<double>(buf, buf + 4), (std::vector<double>{2, 3, 5, 6}));

    Matrix b(3, 4);
    // The block's top-left corner lands at row 1, column 2.
    b.setMat(make(2, 2, {1, 2, 3, 4}), 1, 2);
    expectElements(b, 3, 4, {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4});
    // An end column of -1 reaches the last column, so all of row 0 becomes 7.
    b.setVal(7, 0, 0, 0, -1);
    // Starting at diagonal index 1, the run goes to the end: (1,1) and (2,2) become 5, while (0,0)
    // keeps its 7.
    b.setDiag(5, 1);
    expectElements(b, 3, 4, {7, 7, 7, 7, 0, 5, 1, 2, 0, 0, 5, 4});
    b.zero();
    expectElements(b, 3, 4, std::vector<double>(12, 0.0));
    // On a 3x4 matrix, eye sets only (i, i) for i below the row count.
    b.eye();
    expectElements(b, 3, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});

    // Column 7 does not exist, and its place in the result is a zero column.
    expectElements(a.extractCols({2, 7}), 3, 2, {3, 0, 6, 0, 9, 0});
    expectElements(Matrix::ones(2, 1), 2, 1, {1, 1});
    expectElements(Matrix::eye(2), 2, 2, {1, 0, 0, 1});
    // A row vector and a column vector are both accepted as the diagonal's source.
    expectElements(Matrix::diag(make(1, 3, {1, 2, 3})), 3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
    expectElements(Matrix::diag(make(2, 1, {4, 5})), 2, 2, {4, 0, 0, 5});
}

TEST(MatrixAccess, IndexErrorsThrowWithTheirMessage)
{
    const Matrix a(2, 2);
    // An end before the start is refused. The message lists the requested inclusive ranges as
    // given.
    expectFailure<std::invalid_argument>([&] { a.getMat(1, 1, 0, 0); },
                                         "ERROR: Cannot get submatrix [1..0] x [1..0] of a (2x2) matrix.");
    // Row end 2 passes the last row index, 1.
    expectFailure<std::invalid_argument>([&] { a.getMat(0, 0, 2, 1); },
                                         "ERROR: Cannot get submatrix [0..2] x [0..1] of a (2x2) matrix.");
    Matrix b(2, 2);
    // A 2x2 block placed at row 1 would need rows 1..2.
    expectFailure<std::invalid_argument>([&] { b.setMat(Matrix(2, 2), 1, 0); },
                                         "ERROR: Cannot set submatrix [1..2] x [0..1] of a (2x2) matrix.");
    expectFailure<std::invalid_argument>([&] { b.setVal(1, 1, 0, 0, 1); },
                                         "ERROR in setVal: Indices must be ordered (i1<=i2, j1<=j2).");
    Matrix empty(0, 5);
    // zero on a matrix with no rows is refused with setVal's ordering message.
    expectFailure<std::invalid_argument>([&] { empty.zero(); },
                                         "ERROR in setVal: Indices must be ordered (i1<=i2, j1<=j2).");
    // Range checks on setVal and setDiag keep a bad index from writing past the storage.
    expectFailure<std::invalid_argument>([&] { b.setVal(1, 0, 0, 5, 1); },
                                         "ERROR: Cannot set values of submatrix [0..5] x [0..1] of a (2x2) matrix.");
    // The diagonal end 2 passes the last index, 1. The next call refuses a start of -1.
    expectFailure<std::invalid_argument>([&] { b.setDiag(1, 0, 2); },
                                         "ERROR: Cannot set diagonal [0..2] of a (2x2) matrix.");
    expectFailure<std::invalid_argument>([&] { b.setDiag(1, -1, 0); },
                                         "ERROR: Cannot set diagonal [-1..0] of a (2x2) matrix.");
    expectElements(b, 2, 2, {0, 0, 0, 0}); // nothing written by the refused calls
}

TEST(MatrixArithmetic, ProductsNormsAndSigns)
{
    const Matrix a = make(2, 3, {1, 2, 3, 4, 5, 6});
    const Matrix b = make(3, 2, {7, 8, 9, 10, 11, 12});
    // The product of 2x3 and 3x2 is 2x2. Element (0,0) = 1*7 + 2*9 + 3*11 = 58.
    expectElements(a * b, 2, 2, {58, 64, 139, 154});
    expectElements(a + a, 2, 3, {2, 4, 6, 8, 10, 12});
    expectElements(a - a * 2.0, 2, 3, {-1, -2, -3, -4, -5, -6});
    // ~ transposes: 2x3 becomes 3x2.
    expectElements(~a, 3, 2, {1, 4, 2, 5, 3, 6});
    expectElements(a / 2.0, 2, 3, {0.5, 1, 1.5, 2, 2.5, 3});
    expectElements(a, 2, 3, {1, 2, 3, 4, 5, 6}); // operands unchanged
    // sqrt(4 + 9 + 36) = 7.
    EXPECT_DOUBLE_EQ(make(3, 1, {2, 3, 6}).l2norm(), 7.0);
    // The six elements sum to 21, and 21 / 6 = 3.5. A matrix with no elements gives NaN.
    EXPECT_DOUBLE_EQ(a.mean(), 3.5);
    EXPECT_TRUE(std::isnan(Matrix().mean()));

    // The zero becomes -0.0, so negation flips the sign rather than computing 0 - x, which would
    // give +0.0.
    const Matrix z = -Matrix(1, 1);
    EXPECT_TRUE(std::signbit(z.data[0][0]));

    expectElements(Matrix::cross(make(3, 1, {1, 0, 0}), make(3, 1, {0, 1, 0})), 3, 1, {0, 0, 1});
    // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
    expectElements(Matrix::cross(make(3, 1, {1, 2, 3}), make(3, 1, {4, 5, 6})), 3, 1, {-3, 6, -3});
}

TEST(MatrixArithmetic, ElementwiseDivisionRules)
{
    const Matrix a = make(2, 2, {2, 4, 6, 8});
    // A column divisor divides each row by its own element. A zero divisor yields 0 rather than an
    // infinity, so row 1 becomes {0, 0}.
    expectElements(a / make(2, 1, {2, 0}), 2, 2, {1, 2, 0, 0});
    // A row divisor divides each column: 2/2, 4/4, 6/2, 8/4.
    expectElements(a / make(1, 2, {2, 4}), 2, 2, {1, 1, 3, 2});
    // A same-shape divisor works element by element, again with 0 where the divisor is 0.
    expectElements(a / make(2, 2, {2, 0, 3, 4}), 2, 2, {1, 0, 2, 2});
    // NaN is not caught by the zero test and passes through to the quotient.
    const Matrix nanDiv = a / make(1, 2, {NAN, 1});
    EXPECT_TRUE(std::isnan(nanDiv.data[0][0]));

    // A scalar of magnitude 1e-21, of either sign, counts as zero and throws domain_error; 1e-20
    // is accepted, and 2 / 1e-20 = 2e20.
    expectFailure<std::domain_error>([&] { (void)(a / 1e-21); }, "ERROR: Trying to divide by zero!");
    expectFailure<std::domain_error>([&] { (void)(a / -1e-21); }, "ERROR: Trying to divide by zero!");
    EXPECT_DOUBLE_EQ((a / 1e-20).data[0][0], 2e20);
}

TEST(MatrixArithmetic, SizeErrorsThrowWithTheirMessage)
{
    const Matrix a(2, 3), b(3, 3), row(1, 3), v3(3, 1);
    struct Case {
        std::function<void()> op;
        std::string msg;
    };
    // solve's message names the coefficient matrix first and the right-hand side second. A
    // right-hand side with no columns, or an empty coefficient matrix, is refused as a size
    // mismatch.
    const std::vector<Case> cases = {
        {[&] { (void)(a + b); }, "ERROR: Trying to add matrices of size (2x3) and (3x3)"},
        {[&] { (void)(a - b); }, "ERROR: Trying to subtract matrices of size (2x3) and (3x3)"},
        {[&] { (void)(b * a); }, "ERROR: Trying to multiply matrices of size (3x3) and (2x3)"},
        {[&] { (void)(a / b); }, "ERROR: Trying to divide matrices of size (2x3) and (3x3)"},
        {[&] { (void)Matrix::cross(row, v3); }, "ERROR: Cross product vectors must be of size (3x1)"},
        {[&] { (void)Matrix::cross(v3, row); }, "ERROR: Cross product vectors must be of size (3x1)"},
        {[&] { (void)Matrix::reshape(a, 4, 2); }, "ERROR: Trying to reshape a matrix of size (2x3) to size (4x2)"},
        {[&] { Matrix c(a); int idx[2]; double d; c.lu(idx, d, 1e-20); },
         "ERROR: Trying to LU decompose a matrix of size (2x3)"},
        {[&] { Matrix c(2, 2), m(b); c.solve(m, 1e-20); }, "ERROR: Trying to eliminate matrices of size (3x3) and (2x2)"},
        {[&] { Matrix c(3, 0), m(b); c.solve(m, 1e-20); }, "ERROR: Trying to eliminate matrices of size (3x3) and (3x0)"},
        {[&] { Matrix c(3, 1), m; c.solve(m, 1e-20); }, "ERROR: Trying to eliminate matrices of size (0x0) and (3x1)"},
        {[&] { (void)Matrix::inv(a); }, "ERROR: Trying to invert matrix of size (2x3)"},
        {[&] { Matrix c(a); c.inv(); }, "ERROR: Trying to invert matrix of size (2x3)"},
        // An empty matrix is square, and the elimination refuses it.
        {[&] { (void)Matrix::inv(Matrix()); }, "ERROR: Trying to eliminate matrices of size (0x0) and (0x0)"},
        {[&] { Matrix c; c.inv(); }, "ERROR: Trying to eliminate matrices of size (0x0) and (0x0)"},
        {[&] { (void)a.det(); }, "ERROR: Trying to compute determinant of a matrix of size (2x3)"},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the case's expected message.
        SCOPED_TRACE(c.msg);
        expectFailure<std::invalid_argument>(c.op, c.msg);
    }
    // diag reports on the standard output stream.
    expectFailure<std::invalid_argument>([] { (void)Matrix::diag(Matrix(1, 1)); },
                                         "ERROR: Trying to create diagonal matrix from vector of size (1x1)", Stream::Out);
    // Only a vector with more than one element is accepted; 1x1 and 2x2 are both refused.
    expectFailure<std::invalid_argument>([] { (void)Matrix::diag(Matrix(2, 2)); },
                                         "ERROR: Trying to create diagonal matrix from vector of size (2x2)", Stream::Out);
}

TEST(MatrixDecomposition, LuAndDeterminant)
{
    Matrix a = make(2, 2, {1, 2, 3, 4});
    int idx[2] = {-1, -1};
    double d = 0;
    // Row 1 has the larger pivot, 3, so rows swap. idx records pivot row 1 for both steps, and d =
    // -1 marks one swap. The matrix holds U's rows {3, 4} and {0, 2 - 4/3}, with the multiplier
    // 1/3 below the diagonal. The determinant is -1 * 3 * (2/3) = -2.
    ASSERT_TRUE(a.lu(idx, d, 1e-20));
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 1);
    EXPECT_EQ(d, -1.0);
    expectElements(a, 2, 2, {3, 4, 1.0 / 3.0, 2 - 4.0 / 3.0}, 1e-15);
    EXPECT_NEAR(make(2, 2, {1, 2, 3, 4}).det(), -2.0, 1e-14);

    Matrix zeroRow = make(2, 2, {0, 0, 1, 2});
    // A zero row is refused. The matrix keeps its values, and det reports 0.
    EXPECT_FALSE(zeroRow.lu(idx, d, 1e-20));
    expectElements(zeroRow, 2, 2, {0, 0, 1, 2});
    EXPECT_EQ(zeroRow.det(), 0.0);

    // A zero pivot before the last column: 0 rather than 0 * inf = NaN.
    const Matrix singular = make(3, 3, {2, 4, 1, 1, 2, 1, 4, 8, 3});
    const double det = singular.det();
    EXPECT_EQ(det, 0.0);
    EXPECT_FALSE(std::signbit(det));
    // 2*(3*2 - 2*1) + 1*(1*1 - 3*1) = 8 - 2 = 6.
    EXPECT_NEAR(make(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}).det(), 6.0, 1e-13);
    // A 0x0 matrix has determinant 1, the empty product.
    EXPECT_EQ(Matrix(0, 0).det(), 1.0);
}

TEST(MatrixDecomposition, SolveAndInverse)
{
    const Matrix A = make(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2});
    Matrix b = make(3, 1, {8, -11, -3});
    Matrix m(A);
    // solve overwrites b with the solution, here x = (2, 3, -1), because 2*2 + 3 + 1 = 8, and it
    // leaves m holding the inverse.
    ASSERT_TRUE(b.solve(m, 1e-20));
    expectElements(b, 3, 1, {2, 3, -1}, 1e-12);
    // The coefficient matrix comes back as its inverse.
    expectElements(A * m, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-12);

    const Matrix Ainv = Matrix::inv(A);
    expectElements(A * Ainv, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-12);
    Matrix c(A);
    // The member inv works in place and returns success; the static one returns a new matrix with
    // the same values.
    EXPECT_TRUE(c.inv());
    expectElements(c, 3, 3, {Ainv.data[0][0], Ainv.data[0][1], Ainv.data[0][2], Ainv.data[1][0], Ainv.data[1][1],
                             Ainv.data[1][2], Ainv.data[2][0], Ainv.data[2][1], Ainv.data[2][2]});

    // Singular: refused, and both operands keep their values.
    Matrix S = make(2, 2, {1, 2, 2, 4});
    Matrix rhs = make(2, 1, {1, 1});
    // A singular system returns false, and both operands keep their values.
    EXPECT_FALSE(rhs.solve(S, 1e-20));
    expectElements(rhs, 2, 1, {1, 1});
    expectElements(S, 2, 2, {1, 2, 2, 4});
    Matrix s(S);
    EXPECT_FALSE(s.inv());
    expectElements(s, 2, 2, {1, 2, 2, 4});
    // The static inv throws domain_error where the member form returns false.
    expectFailure<std::domain_error>([&] { (void)Matrix::inv(S); },
                                     "ERROR: Trying to invert a singular matrix of size (2x2)");
    Matrix nanRhs = make(2, 1, {1, 1});
    Matrix nanM = make(2, 2, {NAN, NAN, NAN, NAN});
    // All-NaN coefficients are refused as well.
    EXPECT_FALSE(nanRhs.solve(nanM, 1e-20));
}

// Pivot ties decide the order of elimination, and with it the pivots that eps is tested against.
TEST(MatrixDecomposition, PivotTiesGoToTheLaterCandidate)
{
    // lu: both rows weigh 1 in column 0 (scales 1 and 1/2): the later row becomes the pivot.
    Matrix a = make(2, 2, {1, 0.5, 2, -2});
    int idx[2] = {-1, -1};
    double d = 0;
    // eps 0 leaves the tie rule alone to choose. Row 0 weighs 1 * (1 / 1) and row 1 weighs 2 * (1
    // / 2), both 1, so row 1 is chosen. Row 0 then becomes {0.5, 0.5 - 0.5 * (-2) = 1.5}.
    ASSERT_TRUE(a.lu(idx, d, 0));
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 1);
    EXPECT_EQ(d, -1.0);
    expectElements(a, 2, 2, {2, -2, 0.5, 1.5});

    // solve: magnitude 2 four times in the first search; taking the last one gives the pivots 2, 1, 1, taking
    // the first one 2, 2, 1/2, which eps = 0.75 refuses.
    const Matrix M = make(3, 3, {-1, -1, 2, 2, -1, -2, 2, 0, -2});
    Matrix m(M);
    Matrix rhs = Matrix::eye(3);
    // With the identity as right-hand side, rhs and m both end as M's inverse.
    ASSERT_TRUE(rhs.solve(m, 0.75));
    expectElements(M * rhs, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-15);
    expectElements(m, 3, 3, {rhs.data[0][0], rhs.data[0][1], rhs.data[0][2], rhs.data[1][0], rhs.data[1][1],
                             rhs.data[1][2], rhs.data[2][0], rhs.data[2][1], rhs.data[2][2]}, 1e-15);
}

TEST(MatrixDecomposition, SvdShapesOrderAndReconstruction)
{
    const Matrix A = make(3, 2, {3, 2, 2, 3, 2, -2});
    Matrix U, W, V;
    // For a 3x2 input, W is a 2x1 column of singular values in descending order, U is 3x3 and V is
    // 2x2.
    A.svd(U, W, V);
    ASSERT_EQ(W.rows, 2);
    ASSERT_EQ(W.cols, 1);
    ASSERT_EQ(U.rows, 3);
    ASSERT_EQ(U.cols, 3);
    ASSERT_EQ(V.rows, 2);
    ASSERT_EQ(V.cols, 2);
    EXPECT_NEAR(W.data[0][0], 5.0, 1e-12);
    EXPECT_NEAR(W.data[1][0], 3.0, 1e-12);
    // U's third column is left all zero rather than completed, so only its first two columns take
    // part in the reconstruction.
    for (int i = 0; i < 3; i++) EXPECT_EQ(U.data[i][2], 0.0);
    const Matrix R = U.getMat(0, 0, 2, 1) * Matrix::diag(W) * ~V;
    expectElements(R, 3, 2, {3, 2, 2, 3, 2, -2}, 1e-12);
    expectElements(~V * V, 2, 2, {1, 0, 0, 1}, 1e-12);
    expectElements(A, 3, 2, {3, 2, 2, 3, 2, -2}); // input unchanged

    // Wide matrix: U stays m x m and V n x n.
    (~A).svd(U, W, V);
    ASSERT_EQ(U.rows, 2);
    ASSERT_EQ(U.cols, 2);
    ASSERT_EQ(V.rows, 3);
    ASSERT_EQ(V.cols, 3);
    EXPECT_NEAR(W.data[0][0], 5.0, 1e-12);
    EXPECT_NEAR(W.data[1][0], 3.0, 1e-12);
    // For the 2x3 transpose, V's third column is dropped for the same reason.
    expectElements(U * Matrix::diag(W) * ~V.getMat(0, 0, 2, 1), 2, 3, {3, 2, 2, 2, 3, -2}, 1e-12);

    const Matrix B = make(4, 4, {4, 1, 0, 2, 1, 3, 1, 0, 0, 1, 5, 1, 2, 0, 1, 6});
    B.svd(U, W, V);
    // The singular values come out in non-increasing order.
    for (int i = 1; i < 4; i++) EXPECT_GE(W.data[i - 1][0], W.data[i][0]);
    expectElements(U * Matrix::diag(W) * ~V, 4, 4,
                   {4, 1, 0, 2, 1, 3, 1, 0, 0, 1, 5, 1, 2, 0, 1, 6}, 1e-12);

    testing::internal::CaptureStderr();
    // A zero matrix decomposes without printing, giving zero singular values and the identity as
    // V.
    Matrix(3, 3).svd(U, W, V);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expectElements(W, 3, 1, {0, 0, 0});
    expectElements(V, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

// Each column pair of U and V is negated when more than (m + n) / 2 of its elements are negative.
TEST(MatrixDecomposition, SvdSignNormalisation)
{
    // [[0, 2], [2, 0]]: the first pair ends with -1 in U and -1 in V, exactly (2 + 2) / 2 negatives, and
    // is left so.
    Matrix U, W, V;
    make(2, 2, {0, 2, 2, 0}).svd(U, W, V);
    expectElements(W, 2, 1, {2, 2}, 1e-15);
    expectElements(U, 2, 2, {0, 1, -1, 0}, 1e-15);
    expectElements(V, 2, 2, {-1, 0, 0, 1}, 1e-15);

    const std::vector<std::vector<double>> mats = {
        {-1, 0, 3, -2, -2, 0}, {-2, -1, 3, -1, 1, 3}, {1, -3, -2, -2, -3, -2}, {-3, -1, -2, -2, -1, -3}};
    for (const auto& v : mats) {
        make(3, 2, v).svd(U, W, V);
        // Flipping both columns of a pair leaves U * W * V^T unchanged, so reconstruction still
        // holds. The check is that no more than (3 + 2) / 2 = 2 of the five elements stay
        // negative.
        for (int k = 0; k < 2; k++) {
            int neg = 0;
            for (int i = 0; i < 3; i++) neg += U.data[i][k] < 0;
            for (int j = 0; j < 2; j++) neg += V.data[j][k] < 0;
            EXPECT_LE(neg, (3 + 2) / 2) << "column " << k;
        }
        expectElements(U.getMat(0, 0, 2, 1) * Matrix::diag(W) * ~V, 3, 2, v, 1e-12);
    }
}

TEST(MatrixMisc, RotationsReshapeAndPrint)
{
    const double a = 0.3;
    // The expected matrices are the usual right-handed rotations about x, y and z by angle a.
    expectElements(Matrix::rotMatX(a), 3, 3, {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)});
    expectElements(Matrix::rotMatY(a), 3, 3, {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)});
    expectElements(Matrix::rotMatZ(a), 3, 3, {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1});

    // Reshaping keeps the row-major order of the elements.
    expectElements(Matrix::reshape(make(2, 3, {1, 2, 3, 4, 5, 6}), 3, 2), 3, 2, {1, 2, 3, 4, 5, 6});

    std::ostringstream empty, one, two;
    empty << Matrix(0, 3);
    EXPECT_EQ(empty.str(), "[empty matrix]");
    one << make(1, 2, {1, -2});
    // Each element takes a 12-wide field with seven decimals, followed by a space, so two elements
    // give 26 characters.
    EXPECT_EQ(one.str(), "   1.0000000   -2.0000000 ");
    EXPECT_EQ(one.str().size(), 26u);
    two << make(2, 1, {0.5, 123.25});
    // Rows are separated by a newline, and no newline follows the last row.
    EXPECT_EQ(two.str(), "   0.5000000 \n 123.2500000 ");
}
