#!/usr/bin/python3
"""Writes a tiny ONNX network of the segmentation service's form for tests.

    write_test_network.py KIND N PATH

KIND "good": input "input" [1, 3, N, N], output "output" [1, 1, N, N] =
sigmoid(4 R + 2 G + 1 B) of the normalised planes (a 1 x 1 convolution and
a sigmoid), so every output value is known from the pixel's colour.
"three_channel_output": the output has 3 channels. "grey_input": the input
has 1 channel. "renamed_output": the output is called "mask". "dynamic": the
input's edge has no fixed size.
"""

import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main(kind, edge, path):
    in_channels = 1 if kind == "grey_input" else 3
    out_channels = 3 if kind == "three_channel_output" else 1
    output_name = "mask" if kind == "renamed_output" else "output"
    side = "n" if kind == "dynamic" else edge

    weights = np.zeros((out_channels, in_channels, 1, 1), dtype=np.float32)
    for o in range(out_channels):
        weights[o, :, 0, 0] = [4.0, 2.0, 1.0][:in_channels]
    bias = np.zeros((out_channels,), dtype=np.float32)
    nodes = [
        helper.make_node("Conv", ["input", "w", "b"], ["logit"], kernel_shape=[1, 1]),
        helper.make_node("Sigmoid", ["logit"], [output_name]),
    ]
    graph = helper.make_graph(
        nodes,
        "test_segmentation",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, in_channels, side, side])],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, out_channels, side, side])],
        [numpy_helper.from_array(weights, "w"), numpy_helper.from_array(bias, "b")],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, path)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
