"""A realistic translation table as translators' editors save it.

`table(n)` is the text of a STRINGS.JSON of `n` members with Chinese
sentences of ordinary length (punctuation, quotes, a name or a number now and
then), one member per line; `saves(text)` gives its bytes in each way a
Windows editor saves a file: UTF-8, UTF-8 with a byte-order mark (Notepad's
"UTF-8 with BOM"), UTF-16 LE with its mark (Notepad's "Unicode"), UTF-16 BE,
GBK (Notepad's "ANSI" on a Chinese Windows) and UTF-8 with CR LF line ends.
"""

import json
import random

_WORDS = ("我们 你 他 她 今天 明天 已经 还是 一起 回家 学校 老师 同学 朋友 时间 "
          "知道 觉得 真的 没有 什么 为什么 这样 那边 东西 事情 喜欢 不要 可以 "
          "应该 一定 终于 突然 慢慢 看见 听说 记得 忘记 等待 离开 约定 雨 花 "
          "星空 海边 车站 早上 晚上 心里 眼睛 声音 故事 世界 秘密 答案").split()
_ENDS = ("。", "！", "？", "……", "。")
_NAMES = ("小林", "美咲", "健太", "由纪")


def sentence(rng):
    words = [rng.choice(_WORDS) for _ in range(rng.randint(4, 14))]
    if rng.random() < 0.3:
        words.insert(rng.randint(0, len(words)), "，")
    text = "".join(words) + rng.choice(_ENDS)
    if rng.random() < 0.2:
        text = "“" + text + "”"
    if rng.random() < 0.15:
        text = rng.choice(_NAMES) + "：" + text
    if rng.random() < 0.05:
        text += "（%d）" % rng.randint(1, 99)
    return text


def table(n=3000, first_id=1001, seed=22):
    rng = random.Random(seed)
    lines = ['  "%d": %s' % (first_id + i, json.dumps(sentence(rng), ensure_ascii=False)) for i in range(n)]
    return "{\n" + ",\n".join(lines) + "\n}\n"


def saves(text):
    return {
        "UTF-8": text.encode("utf-8"),
        "UTF-8 with BOM": b"\xef\xbb\xbf" + text.encode("utf-8"),
        "UTF-16 LE": b"\xff\xfe" + text.encode("utf-16-le"),
        "UTF-16 BE": b"\xfe\xff" + text.encode("utf-16-be"),
        "GBK": text.encode("gbk"),
        "CRLF": text.replace("\n", "\r\n").encode("utf-8"),
    }


if __name__ == "__main__":
    import os
    import sys
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for label, data in saves(table()).items():
        with open(os.path.join(out, label.replace(" ", "_") + ".json"), "wb") as f:
            f.write(data)
