#!/usr/bin/env python3
"""Writes a synthetic Whisper model in the whisper.cpp (ggml) file layout.

The weights are random, so the model transcribes to nonsense; it exercises loading, the
encoder and the decoder exactly like a real file of the same dimensions would.

  make_whisper_model.py OUT [--dims test|tiny|base] [--text TEXT] [--english] [--seed N]
                        [--set FIELD=VALUE ...]

--set replaces one header number (n_vocab, n_audio_ctx, n_text_ctx, n_mels, n_state, n_head,
n_layer; the last three set both the audio and the text value) and shapes the tensors to match,
so a file at the edge of what the program accepts still loads. n_tokens is the number of
vocabulary entries the file stores (the first ones of the usual vocabulary).

--text makes every transcription come out as TEXT: the decoder's final layer norm is set to a
constant vector, so the logits no longer depend on the audio, and the embeddings are chosen so
that TEXT (one vocabulary entry) wins the first step and end-of-text the second.
"""

import argparse
import struct

import numpy as np

GGML_MAGIC = 0x67676D6C
FTYPE_F16 = 1

# (n_audio_state, n_audio_head, n_audio_layer, n_text_state, n_text_head, n_text_layer)
DIMENSIONS = {
    "test": (64, 2, 2, 64, 2, 2),
    "tiny": (384, 6, 4, 384, 6, 4),
    "base": (512, 8, 6, 512, 8, 6),
}
N_MELS = 80
N_FFT = 201  # bins of a 400-sample frame
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_VOCAB_MULTILINGUAL = 51865
N_VOCAB_ENGLISH = 51864
N_TEXT_TOKENS = 50257  # ordinary tokens stored in the file; whisper.cpp adds the special ones


def vocabulary(designed_text):
    # The byte tokens come first: decoding maps every byte through them.
    tokens = [bytes([b]) for b in range(256)]
    if designed_text is not None:
        tokens.append(designed_text.encode("utf-8"))
    # The rest are distinct lower-case words, spelled from their index in base 26.
    index = 0
    while len(tokens) < N_TEXT_TOKENS:
        word, n = b"", index
        while True:
            word = bytes([97 + n % 26]) + word
            n //= 26
            if n == 0:
                break
        tokens.append(b" " + word)
        index += 1
    return tokens


class Writer:
    def __init__(self, out):
        self.out = out

    def i32(self, *values):
        self.out.write(struct.pack("<%di" % len(values), *values))

    def tensor(self, name, array):
        """`array` is in numpy order; ggml lists dimensions innermost first."""
        ftype = 1 if array.dtype == np.float16 else 0
        name_bytes = name.encode("ascii")
        self.i32(array.ndim, len(name_bytes), ftype)
        self.i32(*reversed(array.shape))
        self.out.write(name_bytes)
        self.out.write(np.ascontiguousarray(array).tobytes())


def write_model(path, dims, designed_text, english, seed, fields):
    rng = np.random.default_rng(seed)
    a_state, a_head, a_layer, t_state, t_head, t_layer = DIMENSIONS[dims]
    a_state = t_state = fields.pop("n_state", a_state)
    a_head = t_head = fields.pop("n_head", a_head)
    a_layer = t_layer = fields.pop("n_layer", a_layer)
    n_vocab = fields.pop("n_vocab", N_VOCAB_ENGLISH if english else N_VOCAB_MULTILINGUAL)
    n_audio_ctx = fields.pop("n_audio_ctx", N_AUDIO_CTX)
    n_text_ctx = fields.pop("n_text_ctx", N_TEXT_CTX)
    n_mels = fields.pop("n_mels", N_MELS)
    n_tokens = fields.pop("n_tokens", N_TEXT_TOKENS)
    if fields:
        raise SystemExit("unknown header fields: " + ", ".join(sorted(fields)))
    # Special token ids as whisper.cpp derives them from the vocabulary size.
    eot = 50256 if n_vocab < N_VOCAB_MULTILINGUAL else 50257

    def weight(*shape, scale=0.05):
        return (rng.standard_normal(shape, dtype=np.float32) * scale).astype(np.float16)

    def vector(n, value=None, scale=0.02):
        if value is not None:
            return np.full(n, value, dtype=np.float32)
        return rng.standard_normal(n, dtype=np.float32) * scale

    tokens = vocabulary(designed_text)[:n_tokens]

    with open(path, "wb") as out:
        w = Writer(out)
        w.i32(GGML_MAGIC)
        w.i32(n_vocab, n_audio_ctx, a_state, a_head, a_layer, n_text_ctx, t_state, t_head, t_layer, n_mels,
              FTYPE_F16)
        w.i32(n_mels, N_FFT)
        out.write(rng.uniform(0.0, 0.02, size=(n_mels, N_FFT)).astype(np.float32).tobytes())
        w.i32(len(tokens))
        for token in tokens:
            out.write(struct.pack("<I", len(token)))
            out.write(token)

        w.tensor("encoder.positional_embedding", vector(n_audio_ctx * a_state).reshape(n_audio_ctx, a_state))
        w.tensor("encoder.conv1.weight", weight(a_state, n_mels, 3))
        w.tensor("encoder.conv1.bias", vector(a_state).reshape(a_state, 1))
        w.tensor("encoder.conv2.weight", weight(a_state, a_state, 3))
        w.tensor("encoder.conv2.bias", vector(a_state).reshape(a_state, 1))
        w.tensor("encoder.ln_post.weight", vector(a_state, 1.0))
        w.tensor("encoder.ln_post.bias", vector(a_state))
        for i in range(a_layer):
            p = "encoder.blocks.%d." % i
            block(w, p, a_state, weight, vector, cross=False)

        hidden = rng.standard_normal(t_state).astype(np.float32)
        hidden /= np.linalg.norm(hidden)
        embedding = weight(n_vocab, t_state, scale=0.02)
        if designed_text is not None:
            embedding[eot] = (hidden * 10.0).astype(np.float16)
            embedding[256] = (hidden * 5.0).astype(np.float16)
        w.tensor("decoder.positional_embedding", vector(n_text_ctx * t_state).reshape(n_text_ctx, t_state))
        w.tensor("decoder.token_embedding.weight", embedding)
        if designed_text is not None:
            w.tensor("decoder.ln.weight", vector(t_state, 0.0))
            w.tensor("decoder.ln.bias", hidden)
        else:
            w.tensor("decoder.ln.weight", vector(t_state, 1.0))
            w.tensor("decoder.ln.bias", vector(t_state))
        for i in range(t_layer):
            p = "decoder.blocks.%d." % i
            block(w, p, t_state, weight, vector, cross=True)


def block(w, p, state, weight, vector, cross):
    w.tensor(p + "mlp_ln.weight", vector(state, 1.0))
    w.tensor(p + "mlp_ln.bias", vector(state))
    w.tensor(p + "mlp.0.weight", weight(4 * state, state))
    w.tensor(p + "mlp.0.bias", vector(4 * state))
    w.tensor(p + "mlp.2.weight", weight(state, 4 * state))
    w.tensor(p + "mlp.2.bias", vector(state))
    attention(w, p + "attn", state, weight, vector)
    if cross:
        attention(w, p + "cross_attn", state, weight, vector)


def attention(w, p, state, weight, vector):
    w.tensor(p + "_ln.weight", vector(state, 1.0))
    w.tensor(p + "_ln.bias", vector(state))
    w.tensor(p + ".query.weight", weight(state, state))
    w.tensor(p + ".query.bias", vector(state))
    w.tensor(p + ".key.weight", weight(state, state))
    w.tensor(p + ".value.weight", weight(state, state))
    w.tensor(p + ".value.bias", vector(state))
    w.tensor(p + ".out.weight", weight(state, state))
    w.tensor(p + ".out.bias", vector(state))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--dims", choices=sorted(DIMENSIONS), default="test")
    parser.add_argument("--text", help="the text every transcription yields")
    parser.add_argument("--english", action="store_true", help="an English-only vocabulary size")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--set", action="append", default=[], metavar="FIELD=VALUE", help="a header number")
    args = parser.parse_args()
    fields = {}
    for item in args.set:
        name, _, value = item.partition("=")
        fields[name] = int(value)
    write_model(args.out, args.dims, args.text, args.english, args.seed, fields)


if __name__ == "__main__":
    main()
