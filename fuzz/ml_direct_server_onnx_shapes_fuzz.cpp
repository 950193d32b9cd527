// The local direct ML service's reading of a network file's declared input
// and output shapes (ONNX protobuf: ModelProto.graph.input/output). Any
// bytes give an error text or the shapes, within the bytes' bounds.
//
// Input: the bytes of a network file.
#include "tools/ml_service/onnx_shapes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const olv_standin::onnx_io_shapes shapes = olv_standin::read_onnx_io_shapes(data, size, "input", "output");
    // Every dimension takes at least two bytes of the file.
    const std::size_t dims = shapes.input.dims.size() + shapes.output.dims.size();
    if (dims * 2 > size) {
        std::fprintf(stderr, "ml_direct_server_onnx_shapes: more dimensions than the bytes hold\n");
        std::abort();
    }
    if (!shapes.error.empty() && (shapes.input.found || shapes.output.found) && size == 0) {
        std::fprintf(stderr, "ml_direct_server_onnx_shapes: shapes found in no bytes\n");
        std::abort();
    }
    for (const auto* value : {&shapes.input, &shapes.output}) {
        if (!value->found && !value->dims.empty()) {
            std::fprintf(stderr, "ml_direct_server_onnx_shapes: dimensions of a value not found\n");
            std::abort();
        }
        for (std::int64_t d : value->dims) {
            if (d < -1) {
                std::fprintf(stderr, "ml_direct_server_onnx_shapes: a negative dimension\n");
                std::abort();
            }
        }
    }
    return 0;
}
