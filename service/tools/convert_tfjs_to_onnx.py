#!/usr/bin/env python3
"""Converts a TF.js layers model (model.json + weight shards) of the super-resolution family
into an ONNX graph that OpenCV's dnn module reads.

The graph takes one fixed-size tile, NCHW float RGB in 0..255, and returns the enlarged tile in
the same layout and range. OpenCV 4.6 needs static shapes for DepthToSpace, so the tile size is
fixed at conversion time; the service tiles photos to match.

Only the layer kinds this family uses are accepted; anything else stops the conversion with
the layer's name rather than producing a graph that computes something else.

Needs Debian's python3-onnx and python3-numpy.
"""

import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11


class ConversionError(Exception):
    pass


def read_weights(model_dir, manifest):
    """The weights, float32 little-endian, concatenated in manifest order across the shards."""
    weights = {}
    for group in manifest:
        blob = b"".join(open(os.path.join(model_dir, p), "rb").read() for p in group["paths"])
        offset = 0
        for weight in group["weights"]:
            if weight.get("dtype", "float32") != "float32" or "quantization" in weight:
                raise ConversionError("weight %s is not plain float32" % weight["name"])
            count = int(np.prod(weight["shape"])) if weight["shape"] else 1
            end = offset + 4 * count
            if end > len(blob):
                raise ConversionError("the shards end before weight %s" % weight["name"])
            weights[weight["name"]] = np.frombuffer(blob[offset:end], dtype="<f4").reshape(weight["shape"])
            offset = end
        if offset != len(blob):
            raise ConversionError("%d bytes left over after the last weight" % (len(blob) - offset))
    return weights


def inbound_names(layer):
    nodes = layer.get("inbound_nodes", [])
    if not nodes:
        return []
    if len(nodes) != 1:
        raise ConversionError("layer %s is shared between several calls" % layer["name"])
    return [entry[0] for entry in nodes[0]]


class GraphBuilder:
    def __init__(self, weights):
        self.weights = weights
        self.used = set()
        self.nodes = []
        self.initializers = []

    def constant(self, name, array):
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def weight(self, name):
        if name not in self.weights:
            raise ConversionError("weight %s is missing" % name)
        self.used.add(name)
        return self.weights[name]

    def node(self, op, inputs, output, **attrs):
        self.nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        return output

    def activation(self, kind, x, name):
        if kind in (None, "linear"):
            return x
        if kind == "relu":
            return self.node("Relu", [x], name + "/relu")
        raise ConversionError("activation %s of %s is not supported" % (kind, name))

    def conv2d(self, layer, x):
        cfg = layer["config"]
        name = layer["name"]
        kh, kw = cfg["kernel_size"]
        if tuple(cfg.get("strides", [1, 1])) != (1, 1) or tuple(cfg.get("dilation_rate", [1, 1])) != (1, 1):
            raise ConversionError("conv %s has strides or dilation" % name)
        if cfg.get("data_format", "channels_last") != "channels_last":
            raise ConversionError("conv %s is not channels_last" % name)
        if cfg["padding"] == "same":
            if kh % 2 == 0 or kw % 2 == 0:
                raise ConversionError("conv %s: 'same' with an even kernel pads unevenly" % name)
            pads = [kh // 2, kw // 2, kh // 2, kw // 2]
        elif cfg["padding"] == "valid":
            pads = [0, 0, 0, 0]
        else:
            raise ConversionError("conv %s: padding %s" % (name, cfg["padding"]))
        kernel = self.weight(name + "/kernel")  # H, W, I, O
        inputs = [x, self.constant(name + "/W", kernel.transpose(3, 2, 0, 1))]
        if cfg.get("use_bias", True):
            inputs.append(self.constant(name + "/B", self.weight(name + "/bias")))
        y = self.node("Conv", inputs, name, kernel_shape=[kh, kw], pads=pads, strides=[1, 1])
        return self.activation(cfg.get("activation"), y, name)

    def layer(self, layer, inputs):
        kind = layer["class_name"]
        cfg = layer["config"]
        name = layer["name"]
        if kind == "Conv2D":
            return self.conv2d(layer, inputs[0])
        if kind == "Activation":
            out = self.activation(cfg["activation"], inputs[0], name)
            return out if out != inputs[0] else self.node("Identity", inputs, name)
        if kind == "Add":
            out = inputs[0]
            for i, other in enumerate(inputs[1:]):
                out = self.node("Add", [out, other], name if i == len(inputs) - 2 else "%s/%d" % (name, i))
            return out
        if kind == "Concatenate":
            if cfg.get("axis", -1) not in (-1, 3):
                raise ConversionError("concatenation %s is not on channels" % name)
            return self.node("Concat", inputs, name, axis=1)
        if kind == "MultiplyBeta":
            beta = np.array(cfg.get("beta", 0.2), dtype=np.float32)
            return self.node("Mul", [inputs[0], self.constant(name + "/beta", beta)], name)
        if kind == "UpSampling2D":
            if cfg.get("interpolation", "nearest") != "nearest":
                raise ConversionError("upsampling %s is not nearest" % name)
            sh, sw = cfg["size"]
            roi = self.constant(name + "/roi", np.zeros(0, dtype=np.float32))
            scales = self.constant(name + "/scales", np.array([1, 1, sh, sw], dtype=np.float32))
            return self.node("Resize", [inputs[0], roi, scales], name, mode="nearest",
                             coordinate_transformation_mode="asymmetric", nearest_mode="floor")
        if kind.startswith("PixelShuffle"):
            scale = int(cfg.get("scale", kind[len("PixelShuffle"):].rstrip("x")))
            # TF's depth_to_space on NHWC orders the channels as DCR does on NCHW.
            return self.node("DepthToSpace", inputs, name, blocksize=scale, mode="DCR")
        raise ConversionError("layer %s of kind %s is not supported" % (name, kind))


def upscale_factor(layers):
    factor = 1
    for layer in layers:
        if layer["class_name"] == "UpSampling2D":
            factor *= layer["config"]["size"][0]
        elif layer["class_name"].startswith("PixelShuffle"):
            factor *= int(layer["config"].get("scale", layer["class_name"][len("PixelShuffle"):].rstrip("x")))
    return factor


def convert(model_dir, tile, value_range):
    model = json.load(open(os.path.join(model_dir, "model.json")))
    if model.get("format") != "layers-model":
        raise ConversionError("not a TF.js layers model: format %s" % model.get("format"))
    topology = model["modelTopology"]
    config = topology.get("model_config", topology)["config"]
    layers = config["layers"]
    if len(config["input_layers"]) != 1 or len(config["output_layers"]) != 1:
        raise ConversionError("the model must have one input and one output")
    builder = GraphBuilder(read_weights(model_dir, model["weightsManifest"]))
    scale = upscale_factor(layers)

    # The graph's interface is 0..255 whatever range the network was trained on.
    tensors = {}
    input_name = config["input_layers"][0][0]
    x = "input"
    if value_range != 255:
        x = builder.node("Mul", [x, builder.constant("input/scale", np.array(value_range / 255.0, dtype=np.float32))],
                         "input/to_model_range")
    for layer in layers:
        if layer["class_name"] == "InputLayer":
            if layer["name"] != input_name:
                raise ConversionError("unexpected second input %s" % layer["name"])
            tensors[layer["name"]] = x
            continue
        sources = inbound_names(layer)
        missing = [s for s in sources if s not in tensors]
        if missing:
            raise ConversionError("layer %s reads %s before it is computed" % (layer["name"], missing))
        tensors[layer["name"]] = builder.layer(layer, [tensors[s] for s in sources])
    y = tensors[config["output_layers"][0][0]]
    if value_range != 255:
        y = builder.node("Mul", [y, builder.constant("output/scale", np.array(255.0 / value_range, dtype=np.float32))],
                         "output/to_pixel_range")
    builder.node("Identity", [y], "output")

    unused = sorted(set(builder.weights) - builder.used)
    if unused:
        raise ConversionError("weights not used by any layer: %s" % ", ".join(unused[:5]))

    graph = helper.make_graph(
        builder.nodes, os.path.basename(os.path.normpath(model_dir)),
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, tile, tile])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, tile * scale, tile * scale])],
        builder.initializers)
    onnx_model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                   producer_name="lumora convert_tfjs_to_onnx")
    onnx_model.ir_version = 7
    onnx.checker.check_model(onnx_model)
    return onnx_model, scale


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("model_dir", help="folder holding model.json and its weight shards")
    parser.add_argument("output", help="ONNX file to write")
    parser.add_argument("--tile", type=int, default=128, help="input tile side in pixels")
    parser.add_argument("--value-range", type=float, default=255,
                        help="the pixel range the network was trained on: 255 or 1")
    args = parser.parse_args()
    try:
        onnx_model, scale = convert(args.model_dir, args.tile, args.value_range)
    except ConversionError as e:
        print("convert_tfjs_to_onnx: %s: %s" % (args.model_dir, e), file=sys.stderr)
        return 1
    partial = args.output + ".partial"
    onnx.save(onnx_model, partial)
    os.replace(partial, args.output)
    print("convert_tfjs_to_onnx: wrote %s (x%d, tile %d)" % (args.output, scale, args.tile))
    return 0


if __name__ == "__main__":
    sys.exit(main())
