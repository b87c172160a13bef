#!/usr/bin/env python3
"""Chart text files built independently of the program, from the default chart's code list.

  chart_files.py export OUT [--without CODE]   the exported file of the default chart: eight blocks, each
                                                the UTF-16LE BOM and its tree's lines in UTF-16LE with CR LF
  chart_files.py variant ENCODING BREAK INDENT OUT
                                                the default chart as a text another program would write:
                                                ENCODING utf-16le-bom, utf-16be-bom, utf-8-bom, utf-8, cp950;
                                                BREAK crlf, lf, cr, u2028; INDENT tab or blank
"""
import sys

CHART = """1000 資產; 1100 固定資產; 1110 辦公設備; 1111 辦公室設備成本; 1112 辦公室設備折舊; 1200 流動資產;
1210 現金; 1220 銀行; 1221 銀行儲蓄; 1222 銀行支票; 1230 應收帳款; 1240 存貨; 2000 負債; 2100 長期負債;
2110 長期借款; 2200 流動負債; 2210 股東往來; 2220 短期借款; 2230 應付款項; 3000 股本; 3100 累積盈餘;
3200 股東權益; 3210 投資金額; 3220 提取金額; 4000 收入; 4100 銷售收入; 4200 服務收入; 4300 其他收入;
5000 成本; 5100 貨品成本; 5200 銷售成本; 5300 其他成本; 6000 支出; 6100 租金; 6200 佣金及費用; 6300 廣告;
6400 聘用支出; 6410 工資薪金; 6420 強積金; 6430 員工醫療; 6500 交通、膳食及娛樂; 6600 雜費; 6610 電費;
6620 水費; 6700 管理費; 6800 折舊; 7000 其他收入; 7100 利息收入; 7200 其他收入; 8000 其他支出;
8100 利息支出; 8200 其他支出"""


def accounts():
    out = []
    for item in CHART.replace("\n", " ").split(";"):
        code, name = item.strip().split(" ", 1)
        # The level is the position of the code's last non-zero digit after the first.
        level = max([i for i in range(1, len(code)) if code[i] != "0"], default=0)
        out.append((int(code), name, level))
    return out


def main(argv):
    if argv[1] == "export":
        without = int(argv[4]) if len(argv) > 4 and argv[3] == "--without" else None
        data = b""
        for category in range(1, 9):
            data += b"\xff\xfe"
            if category * 1000 == without:
                continue
            for code, name, level in accounts():
                if code // 1000 == category:
                    data += ("\t" * level + "%d %s\r\n" % (code, name)).encode("utf-16-le")
        open(argv[2], "wb").write(data)
        return 0
    encoding, brk, indent, out = argv[2:6]
    breaks = {"crlf": "\r\n", "lf": "\n", "cr": "\r", "u2028": "\u2028"}[brk]
    pad = "\t" if indent == "tab" else " "
    text = breaks.join(pad * level + "%d %s" % (code, name) for code, name, level in accounts()) + breaks
    codecs = {"utf-16le-bom": (b"\xff\xfe", "utf-16-le"), "utf-16be-bom": (b"\xfe\xff", "utf-16-be"),
              "utf-8-bom": (b"\xef\xbb\xbf", "utf-8"), "utf-8": (b"", "utf-8"), "cp950": (b"", "cp950")}
    bom, codec = codecs[encoding]
    open(out, "wb").write(bom + text.encode(codec))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
