/*
 * Lets FreeImage treat a QByteArray as a file. The four callbacks keep no state of their own: the
 * array, the shared position and the memory flag sit in the record that comes back as fi_handle on
 * each call. That record and its array must therefore outlive the FreeImage operation that uses
 * them.
 */
#include "ml/freeimage_memory_io.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

byte_array_io_handle* handle_of(fi_handle handle)
{
    return static_cast<byte_array_io_handle*>(handle);
}

unsigned DLL_CALLCONV read_proc(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    byte_array_io_handle* h = handle_of(handle);
    const qint64 length = h->array->size();
    char* out = static_cast<char*>(buffer);
    unsigned items = 0;
    for (; items < count; ++items) {
        const qint64 remaining = length - h->position;
        // Negative after a seek past the end: nothing is copied then, and the position drops back
        // to the length. With 10 bytes and items of 4, the third item finds 2 left, copies them
        // and the result is 2.
        if (remaining < qint64(size)) {
            if (remaining > 0) {
                std::memcpy(out, h->array->constData() + h->position, std::size_t(remaining));
            }
            h->position = length;
            break;
        }
        std::memcpy(out, h->array->constData() + h->position, size);
        out += size;
        h->position += size;
    }
    return items;
}

unsigned DLL_CALLCONV write_proc(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    byte_array_io_handle* h = handle_of(handle);
    const qint64 bytes = qint64(size) * qint64(count);
    const qint64 end = h->position + bytes;
    // A QByteArray holds at most an int's worth of bytes.
    if (h->position < 0 || end > qint64(std::numeric_limits<int>::max()) - 1) {
        return 0;
    }
    const qint64 length = h->array->size();
    if (end > length) {
        try {
            h->array->resize(int(end));
        } catch (const std::bad_alloc&) {
            h->out_of_memory = true;
            return 0;
        }
        if (h->array->size() != int(end)) {
            h->out_of_memory = true;
            return 0;
        }
        // resize leaves new bytes uninitialised. With length 10, position 16 and 4 bytes to write,
        // the array grows to 20 and bytes 10 to 15 are zeroed here.
        if (h->position > length) {
            std::memset(h->array->data() + length, 0, std::size_t(h->position - length));
        }
    }
    if (bytes > 0) {
        std::memcpy(h->array->data() + h->position, buffer, std::size_t(bytes));
    }
    // Reached only on success, so a refused write leaves the position unchanged.
    h->position = end;
    return count;
}

int DLL_CALLCONV seek_proc(fi_handle handle, long offset, int origin)
{
    byte_array_io_handle* h = handle_of(handle);
    qint64 base = 0;
    if (origin == SEEK_CUR) {
        base = h->position;
    } else if (origin == SEEK_END) {
        base = h->array->size();
    }
    qint64 target = 0;
    // There is no upper limit at the array's length; a later write fills the gap.
    if (__builtin_add_overflow(base, qint64(offset), &target) || target < 0) {
        return -1;
    }
    h->position = target;
    return 0;
}

long DLL_CALLCONV tell_proc(fi_handle handle)
{
    return long(handle_of(handle)->position);
}

} // namespace

void setQByteArrayIO(FreeImageIO* io, bool writable)
{
    io->read_proc = &read_proc;
    io->write_proc = writable ? &write_proc : nullptr;
    io->seek_proc = &seek_proc;
    io->tell_proc = &tell_proc;
}
