# The peer of bench_knowledge: numpy's matrix-vector product over the same 10,000 x 1,536
# float32 matrix (raw little-endian floats written by the benchmark). Prints the best and the
# median time of one product in milliseconds and, for a query given as a file of raw floats, the
# rows of its five best cosine similarities, best first, for the benchmark to compare with its own.
#   python3 knowledge_numpy.py <matrix.f32> <rows> <dims> [repeats] [query.f32]
import sys, time
import numpy as np

path, rows, dims = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 50
m = np.fromfile(path, dtype=np.float32).reshape(rows, dims)
q = (np.fromfile(sys.argv[5], dtype=np.float32) if len(sys.argv) > 5
     else np.random.default_rng(1).standard_normal(dims).astype(np.float32))
m @ q
times = []
for _ in range(repeats):
    t = time.perf_counter()
    r = m @ q
    times.append(time.perf_counter() - t)
times.sort()
cosine = (m.astype(np.float64) @ q.astype(np.float64)) / (np.linalg.norm(m.astype(np.float64), axis=1) * np.linalg.norm(q.astype(np.float64)))
best = ",".join(str(i) for i in np.argsort(-cosine, kind="stable")[:5])
print(f"{times[0] * 1000:.4f} {times[len(times) // 2] * 1000:.4f} {best}")
