// Small dense matrix of doubles with value semantics.
//
// A size or index error is a programming error: the operation writes one line to stderr
// (the diag message to stdout) and throws std::invalid_argument; division by a scalar below
// 1e-20 throws std::domain_error. SDK code that uses Matrix catches and turns it into a result code.
#ifndef QUARRIN_MATRIX_H
#define QUARRIN_MATRIX_H

#include <cstdint>
#include <iosfwd>
#include <vector>

class Matrix {
public:
    Matrix();
    Matrix(int m, int n);
    Matrix(int m, int n, const double* val);
    Matrix(const Matrix& M);
    Matrix(Matrix&& M) noexcept;
    ~Matrix();

    Matrix& operator=(const Matrix& M);
    Matrix& operator=(Matrix&& M) noexcept;

    // -1 as an end index stands for the last row or column.
    void getData(double* val, int i1 = 0, int j1 = 0, int i2 = -1, int j2 = -1) const;
    Matrix getMat(int i1, int j1, int i2 = -1, int j2 = -1) const;
    void setMat(const Matrix& M, int i1 = 0, int j1 = 0);
    void setVal(double s, int i1 = 0, int j1 = 0, int i2 = -1, int j2 = -1);
    void setDiag(double s, int i1 = 0, int i2 = -1);
    void zero();
    void eye();
    Matrix extractCols(const std::vector<int>& idx) const;

    static Matrix eye(int m);
    static Matrix ones(int m, int n);
    static Matrix diag(const Matrix& v);
    static Matrix cross(const Matrix& a, const Matrix& b);
    static Matrix reshape(const Matrix& M, int m, int n);
    static Matrix rotMatX(const double& angle);
    static Matrix rotMatY(const double& angle);
    static Matrix rotMatZ(const double& angle);

    Matrix operator+(const Matrix& B) const;
    Matrix operator-(const Matrix& B) const;
    Matrix operator*(const Matrix& B) const;
    Matrix operator*(const double& s) const;
    Matrix operator/(const Matrix& B) const;
    Matrix operator/(const double& s) const;
    Matrix operator-() const;
    Matrix operator~() const;
    double l2norm() const;
    double mean() const;

    // Crout LU with implicit partial pivoting, in place. False (matrix untouched) when a row is all zero.
    bool lu(int* idx, double& d, double eps = 0);
    // Gauss-Jordan with full pivoting: this matrix holds the right-hand sides and receives M^-1 * this,
    // M receives its inverse. False when a pivot falls below eps; both are then left as they were.
    bool solve(Matrix& M, double eps = 1e-20);
    // Throws std::domain_error for a singular matrix; an empty one gets solve's size message.
    static Matrix inv(const Matrix& M);
    // False for a singular matrix, which is then left as it was.
    bool inv();
    double det() const;
    void svd(Matrix& U, Matrix& W, Matrix& V) const;

    double** data;
    int32_t rows;
    int32_t cols;

private:
    void allocateMemory(int m, int n);
    void releaseMemory();
};

std::ostream& operator<<(std::ostream& out, const Matrix& M);

#endif
