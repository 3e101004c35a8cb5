#!/usr/bin/env python3
"""Writes a tiny Parakeet package whose graphs are designed, not trained.

    make_parakeet_fixture.py OUT_DIR [--preset tdt|ctc] [--spec JSON]

The package has the real file names, tensor names, element types and shapes, with every
weight stored as external data beside the model.

TDT (encoder-model.onnx, decoder_joint-model.onnx, vocab.txt). The encoder keeps one frame in
`subsample` and writes the frame's index into feature 0 of "outputs" ([1, D, T']). A wrong
"length", or speaker inputs other than 1.0 and 0.0, push that index out of the script. The
decoder-joint looks its scores up in a table keyed by (encoder frame, tokens emitted so far),
the count being carried in both recurrent states, so decoding follows the scripted "steps":
    {"frame": t, "emitted": n, "token": id, "duration": d}   or   {"frame", "emitted", "scores"}
Unlisted keys give the blank with `default_duration`. When the fed "targets" is not the token
emitted last, or the two states disagree, the step scores `error_token` instead.

CTC (model.onnx, tokenizer.json). Output frame i (one input frame in `subsample`) scores the
class `frames[i]` highest (or takes `rows[i]` as its scores); later frames score the blank. The
frame index comes from the attention mask, so a mask other than ones spells something else.
"""
import argparse
import json
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 9
STATE = [2, 1, 640]
CTC_CLASSES = 1025
CTC_BLANK = 1024

PRESETS = {
    "tdt": {
        "kind": "tdt",
        "vocab": ["\u2581\u2717", "\u2581casa", "\u2581de", "2", "5", "<unk>", "<blk>"],
        "durations": 5,
        "default_duration": 1,
        "error_token": 0,
        "steps": [
            {"frame": 0, "emitted": 0, "token": 1, "duration": 0},
            {"frame": 0, "emitted": 1, "token": 2, "duration": 1},
            {"frame": 1, "emitted": 2, "token": 3, "duration": 0},
            {"frame": 1, "emitted": 3, "token": 4, "duration": 2},
        ],
        "subsample": 8,
        "hidden": 16,
        "encoder": {},
        "decoder": {},
    },
    "ctc": {
        "kind": "ctc",
        "pieces": {"1": "\u2581Ol\u00e1", "2": "\u2581mun", "3": "do"},
        "frames": [CTC_BLANK, 1, 1, CTC_BLANK, 2, 3, 3],
        "subsample": 8,
        "logits": "3d",
        "model_name": "model.onnx",
    },
}


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save(model_graph, path, escape=False):
    model = helper.make_model(model_graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    data_name = os.path.basename(path) + ".data"
    onnx.save(model, path, save_as_external_data=True, all_tensors_to_one_file=True, location=data_name,
              size_threshold=512)
    if escape:
        # The weights are moved out of the package and the model names them by a relative path.
        folder = os.path.dirname(os.path.abspath(path))
        outside = os.path.join(os.path.dirname(folder), "stolen-" + data_name)
        shutil.move(os.path.join(folder, data_name), outside)
        saved = onnx.load(path, load_external_data=False)
        for tensor in saved.graph.initializer:
            for entry in tensor.external_data:
                if entry.key == "location":
                    entry.value = os.path.join("..", os.path.basename(outside))
        onnx.save(saved, path)


def tdt_encoder(spec):
    enc = spec["encoder"]
    sub, hidden = spec["subsample"], spec["hidden"]
    inputs = [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 128, "T"])]
    if not enc.get("no_length"):
        inputs.append(helper.make_tensor_value_info("length", TensorProto.INT64, [1]))
    inits = [
        const("starts", np.array([0], np.int64)), const("big", np.array([2**62], np.int64)),
        const("axis2", np.array([2], np.int64)), const("axis1", np.array([1], np.int64)),
        const("step", np.array([sub], np.int64)), const("one_i", np.array([1], np.int64)),
        const("sub_minus_one", np.array([sub - 1], np.int64)), const("sub_i", np.array([sub], np.int64)),
        const("zero_f", np.array(0.0, np.float32)), const("one_f", np.array(1.0, np.float32)),
        const("penalty", np.array(1000.0, np.float32)), const("two_i", np.array(2, np.int64)),
        const("mix", np.eye(hidden, dtype=np.float32)),
    ]
    nodes = [
        helper.make_node("Slice", ["audio_signal", "starts", "big", "axis2", "step"], ["kept"]),
        helper.make_node("Slice", ["kept", "starts", "one_i", "axis1"], ["first_bin"]),
        helper.make_node("Mul", ["first_bin", "zero_f"], ["zeros"]),
        helper.make_node("Add", ["zeros", "one_f"], ["ones"]),
        helper.make_node("CumSum", ["ones", "axis2"], ["counted"]),
        helper.make_node("Sub", ["counted", "one_f"], ["index"]),
        helper.make_node("ReduceMean", ["kept"], ["level"], axes=[1], keepdims=1),
    ]
    frame_parts = ["index"]
    if not enc.get("no_length"):
        nodes += [
            helper.make_node("Shape", ["audio_signal"], ["signal_shape"]),
            helper.make_node("Gather", ["signal_shape", "two_i"], ["frames_given"]),
            helper.make_node("Sub", ["length", "frames_given"], ["length_diff"]),
            helper.make_node("Abs", ["length_diff"], ["length_gap"]),
            helper.make_node("Cast", ["length_gap"], ["length_gap_f"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["length_gap_f", "penalty"], ["length_penalty"]),
            helper.make_node("Add", ["index", "length_penalty"], ["index_checked"]),
        ]
        frame_parts = ["index_checked"]
    if enc.get("speaker"):
        inputs += [helper.make_tensor_value_info("spk_targets", TensorProto.FLOAT, [1, 1]),
                   helper.make_tensor_value_info("bg_spk_targets", TensorProto.FLOAT, [1, 1])]
        nodes += [
            helper.make_node("Sub", ["spk_targets", "one_f"], ["spk_off"]),
            helper.make_node("Abs", ["spk_off"], ["spk_gap"]),
            helper.make_node("Abs", ["bg_spk_targets"], ["bg_gap"]),
            helper.make_node("Add", ["spk_gap", "bg_gap"], ["speaker_gap"]),
            helper.make_node("Mul", ["speaker_gap", "penalty"], ["speaker_penalty"]),
            helper.make_node("Add", [frame_parts[0], "speaker_penalty"], ["index_speaker"]),
        ]
        frame_parts = ["index_speaker"]
    rows = frame_parts + ["level"] + ["zeros"] * (hidden - 2)
    nodes += [
        helper.make_node("Concat", rows, ["stacked"], axis=1),
        helper.make_node("Transpose", ["stacked"], ["by_frame"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["by_frame", "mix"], ["mixed"]),
        helper.make_node("Transpose", ["mixed"], ["encoded"], perm=[0, 2, 1]),
    ]
    out_kind = enc.get("outputs", "3d")
    if out_kind == "2d":
        inits.append(const("flat", np.array([hidden, -1], np.int64)))
        nodes.append(helper.make_node("Reshape", ["encoded", "flat"], ["outputs"]))
        out_type = TensorProto.FLOAT
    elif out_kind == "int":
        nodes.append(helper.make_node("Cast", ["encoded"], ["outputs"], to=TensorProto.INT64))
        out_type = TensorProto.INT64
    else:
        nodes.append(helper.make_node("Identity", ["encoded"], ["outputs"]))
        out_type = TensorProto.FLOAT
    lengths = enc.get("lengths", "real")
    lengths_type = TensorProto.INT64
    if lengths == "one":
        inits.append(const("one_length", np.array([1], np.int64)))
        nodes.append(helper.make_node("Identity", ["one_length"], ["encoded_lengths"]))
    elif lengths == "empty":
        inits.append(const("no_length", np.zeros([0], np.int64)))
        nodes.append(helper.make_node("Identity", ["no_length"], ["encoded_lengths"]))
    elif lengths == "float":
        nodes += [helper.make_node("Shape", ["kept"], ["kept_shape"]),
                  helper.make_node("Cast", ["kept_shape"], ["encoded_lengths"], to=TensorProto.FLOAT)]
        lengths_type = TensorProto.FLOAT
    else:
        nodes += [helper.make_node("Shape", ["kept"], ["kept_shape"]),
                  helper.make_node("Slice", ["kept_shape", "two_i_1d", "big"], ["encoded_lengths"])]
        inits.append(const("two_i_1d", np.array([2], np.int64)))
    outputs = [helper.make_tensor_value_info("outputs", out_type, None),
               helper.make_tensor_value_info("encoded_lengths", lengths_type, None)]
    return helper.make_graph(nodes, "encoder", inputs, outputs, inits)


def tdt_table(spec):
    vocab_size = len(spec["vocab"])
    durations = spec["durations"]
    width = vocab_size + durations
    blank = vocab_size - 1
    steps = spec["steps"]
    frames = max([s["frame"] for s in steps] + [0]) + 2
    emitted = max([s["emitted"] for s in steps] + [0]) + 2

    def row(token, duration):
        r = np.zeros(width, np.float32)
        r[token] = 10.0
        if durations > 0 and duration is not None and duration < durations:
            r[vocab_size + duration] = 10.0
        return r

    table = np.stack([row(blank, spec["default_duration"])] * (frames * emitted))
    expected_last = np.full(emitted, blank, np.int32)
    for s in steps:
        key = s["frame"] * emitted + s["emitted"]
        if "scores" in s:
            table[key] = np.asarray(s["scores"], np.float32)
            token = int(np.flatnonzero(table[key][:vocab_size] == table[key][:vocab_size].max())[-1])
        else:
            table[key] = row(s["token"], s.get("duration", 0))
            token = s["token"]
        if token != blank and s["emitted"] + 1 < emitted:
            expected_last[s["emitted"] + 1] = token
    error_row = row(spec["error_token"], 1 if durations > 1 else None) * 100.0
    return table, expected_last, error_row, frames, emitted, width


def tdt_decoder(spec):
    dec = spec["decoder"]
    hidden = spec["hidden"]
    table, expected_last, error_row, frames, emitted, width = tdt_table(spec)
    targets_type = TensorProto.INT64 if dec.get("targets_type") == "int64" else TensorProto.INT32
    inputs = [
        helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, hidden, 1]),
        helper.make_tensor_value_info("targets", targets_type, [1, 1]),
        helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
        helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, STATE),
        helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, STATE),
    ]
    step_1 = np.zeros(STATE, np.float32)
    step_1[0, 0, 0] = 1.0
    step_2 = np.zeros(STATE, np.float32)
    step_2[1, 0, 639] = 1.0
    inits = [
        const("table", table), const("expected_last", expected_last), const("error_row", error_row.reshape(1, width)),
        const("step_1", step_1), const("step_2", step_2),
        const("origin", np.array([0, 0, 0], np.int64)), const("origin_end", np.array([1, 1, 1], np.int64)),
        const("corner", np.array([1, 0, 639], np.int64)), const("corner_end", np.array([2, 1, 640], np.int64)),
        const("flat1", np.array([1], np.int64)), const("last_frame", np.array(frames - 1, np.float32)),
        const("last_count", np.array(emitted - 1, np.float32)), const("per_frame", np.array(emitted, np.float32)),
        const("one_i32", np.array([1], np.int32)), const("scores_shape", np.array([1, 1, 1, width], np.int64)),
    ]
    nodes = [
        helper.make_node("Slice", ["encoder_outputs", "origin", "origin_end"], ["frame_cell"]),
        helper.make_node("Reshape", ["frame_cell", "flat1"], ["frame"]),
        helper.make_node("Slice", ["input_states_1", "origin", "origin_end"], ["count_cell_1"]),
        helper.make_node("Reshape", ["count_cell_1", "flat1"], ["count_1"]),
        helper.make_node("Slice", ["input_states_2", "corner", "corner_end"], ["count_cell_2"]),
        helper.make_node("Reshape", ["count_cell_2", "flat1"], ["count_2"]),
        helper.make_node("Min", ["frame", "last_frame"], ["frame_key"]),
        helper.make_node("Min", ["count_1", "last_count"], ["count_key"]),
        helper.make_node("Mul", ["frame_key", "per_frame"], ["frame_base"]),
        helper.make_node("Add", ["frame_base", "count_key"], ["key_f"]),
        helper.make_node("Cast", ["key_f"], ["key"], to=TensorProto.INT64),
        helper.make_node("Gather", ["table", "key"], ["row"], axis=0),
        helper.make_node("Cast", ["count_key"], ["count_index"], to=TensorProto.INT64),
        helper.make_node("Gather", ["expected_last", "count_index"], ["want_target"], axis=0),
        helper.make_node("Reshape", ["targets", "flat1"], ["target_flat"]),
        helper.make_node("Cast", ["target_flat"], ["target_i32"], to=TensorProto.INT32),
        helper.make_node("Equal", ["target_i32", "want_target"], ["target_ok"]),
        helper.make_node("Equal", ["target_length", "one_i32"], ["length_ok"]),
        helper.make_node("And", ["target_ok", "length_ok"], ["inputs_ok"]),
    ]
    if dec.get("state2") == "double":
        nodes.append(helper.make_node("Identity", ["inputs_ok"], ["all_ok"]))
    else:
        nodes += [helper.make_node("Equal", ["count_1", "count_2"], ["states_ok"]),
                  helper.make_node("And", ["inputs_ok", "states_ok"], ["all_ok"])]
    nodes += [
        helper.make_node("Not", ["all_ok"], ["wrong"]),
        helper.make_node("Cast", ["wrong"], ["wrong_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["wrong_f", "flat1"], ["wrong_col"]),
        helper.make_node("Mul", ["wrong_col", "error_row"], ["penalty_row"]),
        helper.make_node("Add", ["row", "penalty_row"], ["scored"]),
        helper.make_node("Reshape", ["scored", "scores_shape"], ["scores"]),
        helper.make_node("Add", ["input_states_1", "step_1"], ["next_1"]),
        helper.make_node("Add", ["input_states_2", "step_2"], ["next_2"]),
    ]
    scores_name = "logits" if dec.get("outputs") == "missing" else "outputs"
    scores_type = TensorProto.FLOAT
    if dec.get("outputs") == "int":
        nodes.append(helper.make_node("Cast", ["scores"], [scores_name], to=TensorProto.INT32))
        scores_type = TensorProto.INT32
    else:
        nodes.append(helper.make_node("Identity", ["scores"], [scores_name]))
    state1_type = TensorProto.FLOAT
    if dec.get("state1") == "2d":
        inits.append(const("state_flat", np.array([2, 640], np.int64)))
        nodes.append(helper.make_node("Reshape", ["next_1", "state_flat"], ["output_states_1"]))
    else:
        nodes.append(helper.make_node("Identity", ["next_1"], ["output_states_1"]))
    state2_type = TensorProto.FLOAT
    if dec.get("state2") == "double":
        nodes.append(helper.make_node("Cast", ["next_2"], ["output_states_2"], to=TensorProto.DOUBLE))
        state2_type = TensorProto.DOUBLE
    else:
        nodes.append(helper.make_node("Identity", ["next_2"], ["output_states_2"]))
    outputs = [helper.make_tensor_value_info(scores_name, scores_type, None),
               helper.make_tensor_value_info("output_states_1", state1_type, None),
               helper.make_tensor_value_info("output_states_2", state2_type, None)]
    return helper.make_graph(nodes, "decoder_joint", inputs, outputs, inits)


def write_tdt(out, spec):
    names = spec.get("file_names", {})
    save(tdt_encoder(spec), os.path.join(out, names.get("encoder", "encoder-model.onnx")),
         escape=spec.get("escape") == "encoder")
    save(tdt_decoder(spec), os.path.join(out, names.get("decoder", "decoder_joint-model.onnx")))
    if "vocab_txt" in spec:
        text = spec["vocab_txt"]
    else:
        text = "".join(f"{token} {i}\n" for i, token in enumerate(spec["vocab"]))
    with open(os.path.join(out, "vocab.txt"), "w", encoding="utf-8") as f:
        f.write(text)


def ctc_model(spec):
    sub = spec["subsample"]
    if "rows" in spec:
        table = np.asarray(spec["rows"], np.float32)
    else:
        table = np.zeros((len(spec["frames"]), CTC_CLASSES), np.float32)
        for i, cls in enumerate(spec["frames"]):
            table[i, cls] = 10.0
    blank_row = np.zeros((1, table.shape[1]), np.float32)
    blank_row[0, CTC_BLANK] = 10.0
    table = np.concatenate([table, blank_row])
    inputs = [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, "T", 80]),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "T"])]
    inits = [
        const("table", table), const("axis1", np.array(1, np.int64)), const("one_i", np.array(1, np.int64)),
        const("starts", np.array([0], np.int64)), const("big", np.array([2**62], np.int64)),
        const("axes", np.array([1], np.int64)), const("step", np.array([sub], np.int64)),
        const("step_scalar", np.array(sub, np.int64)), const("last_row", np.array(len(table) - 1, np.int64)), const("zero_f", np.array(0.0, np.float32)),
    ]
    nodes = [
        helper.make_node("CumSum", ["attention_mask", "axis1"], ["counted"]),
        helper.make_node("Sub", ["counted", "one_i"], ["positions"]),
        helper.make_node("Slice", ["positions", "starts", "big", "axes", "step"], ["kept"]),
        helper.make_node("Div", ["kept", "step_scalar"], ["frame_number"]),
        helper.make_node("Min", ["frame_number", "last_row"], ["row_index"]),
        helper.make_node("Gather", ["table", "row_index"], ["scores"], axis=0),
        helper.make_node("ReduceSum", ["input_features"], ["feature_sum"], keepdims=0),
        helper.make_node("Mul", ["feature_sum", "zero_f"], ["feature_zero"]),
        helper.make_node("Add", ["scores", "feature_zero"], ["logits_3d"]),
    ]
    kind = spec["logits"]
    name = "scores_out" if kind == "missing" else "logits"
    out_type = TensorProto.FLOAT
    if kind == "2d":
        inits.append(const("flat", np.array([-1, table.shape[1]], np.int64)))
        nodes.append(helper.make_node("Reshape", ["logits_3d", "flat"], [name]))
    elif kind == "batch2":
        nodes.append(helper.make_node("Concat", ["logits_3d", "logits_3d"], [name], axis=0))
    elif kind == "int":
        nodes.append(helper.make_node("Cast", ["logits_3d"], [name], to=TensorProto.INT64))
        out_type = TensorProto.INT64
    else:
        nodes.append(helper.make_node("Identity", ["logits_3d"], [name]))
    outputs = [helper.make_tensor_value_info(name, out_type, None)]
    return helper.make_graph(nodes, "ctc", inputs, outputs, inits)


def ctc_tokenizer(spec):
    vocab = [["<unk>", 0.0]] + [[f"\u2581f{i}", -10.0] for i in range(1, 1024)]
    for key, piece in spec["pieces"].items():
        vocab[int(key)] = [piece, -1.0]
    return {
        "version": "1.0",
        "added_tokens": [
            {"id": 0, "content": "<unk>", "special": True},
            {"id": CTC_BLANK, "content": "<pad>", "special": True},
        ] + spec.get("added_tokens", []),
        "normalizer": None,
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
        "decoder": spec.get("decoder", {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always",
                                        "split": True}),
        "model": {"type": "Unigram", "unk_id": 0, "vocab": vocab},
    }


def write_ctc(out, spec):
    save(ctc_model(spec), os.path.join(out, spec["model_name"]), escape=spec.get("escape") == "model")
    if spec.get("tokenizer_json") is not None:
        text = spec["tokenizer_json"]
    else:
        text = json.dumps(ctc_tokenizer(spec), ensure_ascii=False, indent=1)
    if text != "":
        with open(os.path.join(out, "tokenizer.json"), "w", encoding="utf-8") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--preset", choices=sorted(PRESETS), default="tdt")
    parser.add_argument("--spec", default="{}", help="JSON merged over the preset")
    args = parser.parse_args()
    spec = json.loads(json.dumps(PRESETS[args.preset]))
    spec.update(json.loads(args.spec))
    os.makedirs(args.out, exist_ok=True)
    (write_tdt if spec["kind"] == "tdt" else write_ctc)(args.out, spec)
    return 0


if __name__ == "__main__":
    sys.exit(main())
