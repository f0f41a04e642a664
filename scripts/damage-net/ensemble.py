#!/usr/bin/env python3
"""Joins two exported damage networks into one ONNX file whose logit is the mean of theirs, so
the detector reads one network and averages two without any change of its own. The members keep
their weights under the prefixes "a_" and "b_" (train.py --resume-exported FILE:a reads one back).

    ensemble.py A.onnx B.onnx OUT.onnx
"""
import sys

import onnx
from onnx import TensorProto, helper

INPUT = "photo"
OUTPUT = "logit"


def member(path, prefix):
    """The graph of `path` with every name but the photo's prefixed."""
    model = onnx.load(path)
    g = model.graph
    if [i.name for i in g.input] != [INPUT] or [o.name for o in g.output] != [OUTPUT]:
        raise ValueError(f"{path}: not a damage network (one input 'photo', one output 'logit')")
    for init in g.initializer:
        init.name = prefix + init.name
    for node in g.node:
        node.name = prefix + node.name
        node.input[:] = [n if n == INPUT else prefix + n for n in node.input]
        node.output[:] = [prefix + n for n in node.output]
    return model


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    a, b = member(sys.argv[1], "a_"), member(sys.argv[2], "b_")
    if a.opset_import != b.opset_import:
        raise ValueError("the two networks were exported at different opsets")
    half = helper.make_tensor("ensemble_half", TensorProto.FLOAT, [], [0.5])
    nodes = list(a.graph.node) + list(b.graph.node) + [
        helper.make_node("Add", ["a_" + OUTPUT, "b_" + OUTPUT], ["ensemble_sum"], name="ensemble_add"),
        helper.make_node("Mul", ["ensemble_sum", "ensemble_half"], [OUTPUT], name="ensemble_mean"),
    ]
    graph = helper.make_graph(nodes, "damage_net_pair", list(a.graph.input), list(a.graph.output),
                              list(a.graph.initializer) + list(b.graph.initializer) + [half])
    model = helper.make_model(graph, opset_imports=a.opset_import)
    model.ir_version = a.ir_version
    onnx.checker.check_model(model)
    onnx.save(model, sys.argv[3])


if __name__ == "__main__":
    main()
