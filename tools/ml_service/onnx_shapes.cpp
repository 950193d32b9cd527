/*
 * Walks the protobuf wire format of an ONNX model to find the declared dimensions of one named
 * graph input and one named graph output. A bounded reader yields one field at a time, and a
 * nested message becomes another reader over a part of the same bytes, so the functions descend
 * from model to graph, value, tensor type, shape and dimension without copying the messages.
 * Fields of no interest are stepped over, while malformed bytes in a message that is entered end
 * the whole read with an error text.
 */
#include "tools/ml_service/onnx_shapes.h"

#include <optional>

namespace olv_standin {

namespace {

// Field numbers of the ONNX protobuf messages read here.
constexpr uint32_t model_graph = 7;
constexpr uint32_t graph_input = 11;
constexpr uint32_t graph_output = 12;
constexpr uint32_t value_info_name = 1;
constexpr uint32_t value_info_type = 2;
constexpr uint32_t type_tensor_type = 1;
constexpr uint32_t tensor_type_shape = 2;
constexpr uint32_t shape_dim = 1;
constexpr uint32_t dim_value = 1;
constexpr uint32_t dim_param = 2;

// Wire types.
constexpr uint32_t wire_varint = 0;
constexpr uint32_t wire_fixed64 = 1;
constexpr uint32_t wire_bytes = 2;
constexpr uint32_t wire_fixed32 = 5;

// A bounded view of protobuf bytes; every read checks the end.
struct reader {
    const unsigned char* at;
    const unsigned char* end;

    bool done() const { return at >= end; }

    std::optional<uint64_t> varint()
    {
        uint64_t value = 0;
        // Seven bits per byte, lowest first, with the top bit meaning that more follow: 0xAC 0x02
        // is 44 + (2 << 7) = 300. Ten bytes are the most a 64-bit value can take; if the tenth
        // still asks for more, the read fails.
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= end) {
                return std::nullopt;
            }
            const unsigned char byte = *at++;
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }

    // Declared here and defined below, because a field holds a reader and needs that type to be
    // complete.
    struct field;

    inline std::optional<field> next();

    bool skip(size_t count)
    {
        // Compares with the bytes left instead of advancing first, so an oversized count cannot
        // move the pointer past the end.
        if (count > static_cast<size_t>(end - at)) {
            return false;
        }
        at += count;
        return true;
    }
};

struct reader::field {
    uint32_t number = 0;
    uint32_t wire = 0;
    uint64_t value = 0;             // varint fields
    // Points into the caller's data, so it is valid as long as that data is.
    reader bytes{nullptr, nullptr}; // length-delimited fields
};

// The next field, or nothing on malformed bytes.
std::optional<reader::field> reader::next()
{
    const std::optional<uint64_t> key = varint();
    // The low three bits are the wire type and the rest is the field number: 0x3A is 58, so field
    // 7 with wire type 2, a model's graph. Number 0 and numbers above 29 bits are not valid in
    // protobuf.
    if (!key || (*key >> 3) == 0 || (*key >> 3) > 0x1fffffff) {
        return std::nullopt;
    }
    field f;
    f.number = static_cast<uint32_t>(*key >> 3);
    f.wire = static_cast<uint32_t>(*key & 7);
    switch (f.wire) {
    case wire_varint: {
        const std::optional<uint64_t> v = varint();
        if (!v) {
            return std::nullopt;
        }
        f.value = *v;
        return f;
    }
    case wire_fixed64:
        // The fixed-size value is stepped over and not kept; f.value stays 0.
        return skip(8) ? std::optional<field>(f) : std::nullopt;
    case wire_fixed32:
        return skip(4) ? std::optional<field>(f) : std::nullopt;
    case wire_bytes: {
        const std::optional<uint64_t> length = varint();
        // Compared in 64 bits, before the length is used to move a pointer.
        if (!length || *length > static_cast<uint64_t>(end - at)) {
            return std::nullopt;
        }
        f.bytes = reader{at, at + *length};
        at += *length;
        return f;
    }
    default:
        return std::nullopt; // groups and unknown wire types
    }
}

// Reads a TensorShapeProto's dimensions.
bool read_dims(reader shape, std::vector<int64_t>& dims)
{
    while (!shape.done()) {
        const auto f = shape.next();
        if (!f) {
            return false;
        }
        if (f->number != shape_dim || f->wire != wire_bytes) {
            // next() has already moved past the field's content, so continuing is enough to skip
            // it.
            continue;
        }
        // Stays -1 when the dimension carries neither a number nor a name.
        int64_t size = -1;
        reader dim = f->bytes;
        while (!dim.done()) {
            const auto d = dim.next();
            if (!d) {
                return false;
            }
            if (d->number == dim_value && d->wire == wire_varint) {
                // A value with the top bit set turns negative here and is stored as -1 below, like
                // an unknown size.
                size = static_cast<int64_t>(d->value);
            } else if (d->number == dim_param) {
                // A named dimension such as "batch" has no fixed size. Of a number and a name in
                // the same dimension, the later one counts.
                size = -1;
            }
        }
        dims.push_back(size < 0 ? -1 : size);
    }
    return true;
}

// Reads a ValueInfoProto: its name and the shape of its tensor type.
bool read_value_info(reader info, std::string& name, onnx_value_shape& shape)
{
    while (!info.done()) {
        const auto f = info.next();
        if (!f) {
            return false;
        }
        if (f->number == value_info_name && f->wire == wire_bytes) {
            // The name may come before or after the type, so it is handed back and compared by the
            // caller once the whole message is read.
            name.assign(reinterpret_cast<const char*>(f->bytes.at), static_cast<size_t>(f->bytes.end - f->bytes.at));
        } else if (f->number == value_info_type && f->wire == wire_bytes) {
            reader type = f->bytes;
            while (!type.done()) {
                const auto t = type.next();
                if (!t) {
                    return false;
                }
                if (t->number != type_tensor_type || t->wire != wire_bytes) {
                    continue;
                }
                reader tensor = t->bytes;
                while (!tensor.done()) {
                    const auto s = tensor.next();
                    if (!s) {
                        return false;
                    }
                    if (s->number == tensor_type_shape && s->wire == wire_bytes) {
                        // A repeated shape replaces the earlier one; without this its dimensions
                        // would be appended and the rank would be wrong.
                        shape.dims.clear();
                        if (!read_dims(s->bytes, shape.dims)) {
                            return false;
                        }
                    }
                }
            }
        }
    }
    return true;
}

} // namespace

onnx_io_shapes read_onnx_io_shapes(const unsigned char* data, size_t size, const std::string& input_name,
                                   const std::string& output_name)
{
    onnx_io_shapes shapes;
    reader model{data, data + size};
    bool have_graph = false;
    // Runs to the end of the data even when both values have been found, so malformed bytes behind
    // the graph are still reported.
    while (!model.done()) {
        const auto f = model.next();
        if (!f) {
            shapes.error = "the file is not an ONNX model (malformed protobuf)";
            return shapes;
        }
        if (f->number != model_graph || f->wire != wire_bytes) {
            continue;
        }
        have_graph = true;
        reader graph = f->bytes;
        while (!graph.done()) {
            const auto g = graph.next();
            if (!g) {
                shapes.error = "the file is not an ONNX model (malformed graph)";
                return shapes;
            }
            if ((g->number != graph_input && g->number != graph_output) || g->wire != wire_bytes) {
                continue;
            }
            std::string name;
            onnx_value_shape value;
            if (!read_value_info(g->bytes, name, value)) {
                shapes.error = "the file is not an ONNX model (malformed graph input or output)";
                return shapes;
            }
            // Set even when no shape was declared. dims is then empty, which the caller can tell
            // apart from a missing name.
            value.found = true;
            // The field number is tested along with the name, so an input that bears the output's
            // name is not taken for it. Of duplicates, the last one stays.
            if (g->number == graph_input && name == input_name) {
                shapes.input = value;
            } else if (g->number == graph_output && name == output_name) {
                shapes.output = value;
            }
        }
    }
    // Also the result for zero bytes, where the loop above is not entered.
    if (!have_graph) {
        shapes.error = "the file is not an ONNX model (no graph)";
    }
    return shapes;
}

} // namespace olv_standin
