#pragma once
// The declared shapes of a network's input and output, read from the ONNX
// file itself (protobuf wire format, ModelProto.graph.input/output), so that
// the service knows the network's edge before it asks OpenCV to run it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace olv_standin {

struct onnx_value_shape {
    bool found = false;
    // One entry per dimension; -1 for a dimension without a fixed size.
    std::vector<int64_t> dims;
};

struct onnx_io_shapes {
    onnx_value_shape input;
    onnx_value_shape output;
    std::string error; // empty when the bytes read as an ONNX model
};

// Reads the graph input named input_name and the graph output named
// output_name from the bytes of an ONNX model. Bytes that are not a model
// give an error text; a model without such an input or output gives
// found = false for it.
onnx_io_shapes read_onnx_io_shapes(const unsigned char* data, size_t size, const std::string& input_name,
                                   const std::string& output_name);

} // namespace olv_standin
