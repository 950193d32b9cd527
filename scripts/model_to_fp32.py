#!/usr/bin/python3
"""Writes an all-FP32 copy of an ONNX segmentation network for OpenCV's dnn.

OpenCV 4.6 refuses a graph that keeps its weights in FP16 and casts them
after their first use. The copy has every initialiser and constant in
float32, every Cast to FLOAT16 turned into a Cast to FLOAT, its nodes in
topological order and only the graph output "output".

    model_to_fp32.py INPUT.onnx OUTPUT.onnx
"""

import sys

import numpy as np
import onnx
from onnx import TensorProto, numpy_helper


def to_float32(tensor):
    if tensor.data_type != TensorProto.FLOAT16:
        return tensor
    array = numpy_helper.to_array(tensor).astype(np.float32)
    return numpy_helper.from_array(array, tensor.name)


def convert_attributes(node):
    for attribute in node.attribute:
        if attribute.type == onnx.AttributeProto.TENSOR:
            attribute.t.CopyFrom(to_float32(attribute.t))
        elif attribute.type == onnx.AttributeProto.TENSORS:
            converted = [to_float32(t) for t in attribute.tensors]
            del attribute.tensors[:]
            attribute.tensors.extend(converted)
    if node.op_type == "Cast":
        for attribute in node.attribute:
            if attribute.name == "to" and attribute.i == TensorProto.FLOAT16:
                attribute.i = TensorProto.FLOAT


def fix_value_types(values):
    for value in values:
        tensor_type = value.type.tensor_type
        if tensor_type.elem_type == TensorProto.FLOAT16:
            tensor_type.elem_type = TensorProto.FLOAT


def topological_order(graph):
    """The nodes ordered so that every input is produced before its use."""
    available = {i.name for i in graph.input} | {t.name for t in graph.initializer} | {""}
    pending = list(graph.node)
    ordered = []
    while pending:
        still_pending = []
        for node in pending:
            if all(name in available for name in node.input):
                ordered.append(node)
                available.update(node.output)
            else:
                still_pending.append(node)
        if len(still_pending) == len(pending):
            missing = sorted({n for node in pending for n in node.input if n not in available})
            raise ValueError("the graph has inputs nobody produces: " + ", ".join(missing[:5]))
        pending = still_pending
    return ordered


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    model = onnx.load(argv[1])
    graph = model.graph

    converted = [to_float32(t) for t in graph.initializer]
    del graph.initializer[:]
    graph.initializer.extend(converted)
    for node in graph.node:
        convert_attributes(node)
    fix_value_types(graph.input)
    fix_value_types(graph.output)
    fix_value_types(graph.value_info)

    ordered = topological_order(graph)
    del graph.node[:]
    graph.node.extend(ordered)

    outputs = [o for o in graph.output if o.name == "output"]
    if not outputs:
        raise ValueError("the network has no output named 'output'")
    del graph.output[:]
    graph.output.extend(outputs)

    onnx.save(model, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
