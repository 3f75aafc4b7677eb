// Dense matrix of doubles.
#ifndef QUARRIN_MATRIX_H
#define QUARRIN_MATRIX_H

class Matrix {
public:
};

#endif
