#!/usr/bin/python3
"""Writes a tiny speech model in the layout of the real one, into a folder.

It "hears" three tones: a 300 Hz tone reads "▁low", a 3 kHz tone "▁high" and
a 1 kHz burst "."; so silence, low, high and a burst read "low high.". The
encoder takes the runner's log-mel features [1, 128, T] and the frame count,
and gives [1, 3, ceil(T / 8)]: per 80 ms frame, the strongest normalised
level of the three tones' mel bands. Its weights live in the external file
"encoder-model.onnx.data". The joint decoder takes one encoder frame, the
last token and the two state tensors of the real model's shapes, and emits
a tone's token once, when the tone starts (its token differs from the last);
the burst's "." moves four frames on, past the burst.

Usage: make_model.py FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MELS = 128
SUBSAMPLING = 8
STATE_SHAPE = [2, 1, 640]
# Mel bands of the JS feature extractor (512-point FFT, 128 slaney mels) that
# each tone lights most, and no other tone does.
BANDS = {"low": range(6, 14), "high": range(85, 90), "mid": range(40, 45)}
VOCABULARY = ["\u2581low", "\u2581high", ".", "<blk>"]
# Below this a frame is silence; the features are normalised per band, so a
# tone that sounds for part of the window stands well above 0 while it does.
SILENCE = 0.5


def encoder() -> onnx.ModelProto:
    weights = np.zeros((3, MELS), dtype=np.float32)
    for row, band in enumerate(BANDS.values()):
        weights[row, list(band)] = 1.0 / len(band)
    nodes = [
        helper.make_node("MatMul", ["band_weights", "audio_signal"], ["bands"]),
        helper.make_node("MaxPool", ["bands"], ["outputs"], kernel_shape=[SUBSAMPLING], strides=[SUBSAMPLING], ceil_mode=1),
        helper.make_node("Add", ["length", "seven"], ["length_up"]),
        helper.make_node("Div", ["length_up", "eight"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes,
        "tiny_encoder",
        [
            helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, MELS, "T"]),
            helper.make_tensor_value_info("length", TensorProto.INT64, [1]),
        ],
        [
            helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 3, "T_enc"]),
            helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1]),
        ],
        [
            numpy_helper.from_array(weights, "band_weights"),
            numpy_helper.from_array(np.array([SUBSAMPLING - 1], dtype=np.int64), "seven"),
            numpy_helper.from_array(np.array([SUBSAMPLING], dtype=np.int64), "eight"),
        ],
    )
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)


def decoder() -> onnx.ModelProto:
    const = lambda name, values, dtype: numpy_helper.from_array(np.array(values, dtype=dtype), name)
    nodes = [
        helper.make_node("Reshape", ["encoder_outputs", "flat3"], ["frame"]),
        helper.make_node("Concat", ["silence", "frame"], ["classes"], axis=0),
        helper.make_node("ArgMax", ["classes"], ["winner"], axis=0, keepdims=1),
        helper.make_node("Equal", ["winner", "class_ids"], ["is_class"]),
        helper.make_node("Cast", ["is_class"], ["class_hot"], to=TensorProto.FLOAT),
        helper.make_node("Slice", ["class_hot", "one", "four"], ["tone_hot"]),
        helper.make_node("Reshape", ["targets", "flat1"], ["last_token32"]),
        helper.make_node("Cast", ["last_token32"], ["last_token"], to=TensorProto.INT64),
        helper.make_node("Equal", ["last_token", "token_ids"], ["was_token"]),
        helper.make_node("Cast", ["was_token"], ["last_hot"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["ones3", "last_hot"], ["fresh"]),
        helper.make_node("Mul", ["tone_hot", "fresh"], ["emit"]),
        helper.make_node("Mul", ["emit", "ten"], ["token_logits"]),
        # A step of one frame, but four after the burst's ".", so that the
        # sentence it closes ends after the whole burst.
        helper.make_node("Slice", ["emit", "two", "three"], ["emit_dot"]),
        helper.make_node("Mul", ["emit_dot", "twenty"], ["long_step"]),
        helper.make_node("Concat", ["token_logits", "blank_logit", "short_steps", "long_step"], ["logits"], axis=0),
        helper.make_node("Reshape", ["logits", "out_shape"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["input_states_1"], ["output_states_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
    ]
    logits = len(VOCABULARY) + 5
    graph = helper.make_graph(
        nodes,
        "tiny_decoder_joint",
        [
            helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, 3, 1]),
            helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
            helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
            helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, STATE_SHAPE),
            helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, STATE_SHAPE),
        ],
        [
            helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, logits]),
            helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
            helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, STATE_SHAPE),
            helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, STATE_SHAPE),
        ],
        [
            const("flat3", [3], np.int64),
            const("flat1", [1], np.int64),
            const("silence", [SILENCE], np.float32),
            const("class_ids", [0, 1, 2, 3], np.int64),
            const("token_ids", [0, 1, 2], np.int64),
            const("one", [1], np.int64),
            const("four", [4], np.int64),
            const("ones3", [1, 1, 1], np.float32),
            const("ten", [10], np.float32),
            const("blank_logit", [5], np.float32),
            # Durations 0..3 of the five; the fifth (4) is long_step.
            const("short_steps", [0, 10, 0, 0], np.float32),
            const("two", [2], np.int64),
            const("three", [3], np.int64),
            const("twenty", [20], np.float32),
            const("out_shape", [1, 1, 1, logits], np.int64),
        ],
    )
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    model = encoder()
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(folder, "encoder-model.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="encoder-model.onnx.data", size_threshold=0)
    model = decoder()
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(folder, "decoder_joint-model.int8.onnx"))
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as vocabulary:
        vocabulary.writelines(f"{token} {index}\n" for index, token in enumerate(VOCABULARY))


if __name__ == "__main__":
    main()
