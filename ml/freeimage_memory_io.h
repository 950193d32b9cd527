#pragma once
// FreeImage input and output over a QByteArray: the worker encodes every
// request image into memory and decodes every returned image from memory
// through these procedures.

#include <FreeImage.h>

#include <QByteArray>
#include <QtGlobal>

// The handle the procedures work on: the array and a position in it. The
// caller sets the position (normally 0) and passes a pointer to the record as
// FreeImage's fi_handle.
struct byte_array_io_handle {
    QByteArray* array = nullptr;
    qint64 position = 0;
    // Set when a write found no memory to enlarge the array.
    bool out_of_memory = false;
};

// Fills io with the read, seek and tell procedures over a
// byte_array_io_handle, and the write procedure when writable (otherwise the
// write entry is null).
//
// read copies whole items while they fit; at the end it copies what remains,
// moves the position to the array's length and stops. write stores at the
// position, enlarging the array as needed (a gap left by a seek past the end
// is zero-filled). seek takes origin SEEK_CUR (1) and SEEK_END (2) relative
// to the position and the length, any other origin as absolute; a negative
// result is refused with -1 and leaves the position. A write that memory
// cannot hold writes nothing and returns 0 (out_of_memory set): no
// exception passes through FreeImage's C code.
void setQByteArrayIO(FreeImageIO* io, bool writable);

