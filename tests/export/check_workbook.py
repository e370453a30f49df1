"""Reads an exported workbook with an independent reader (xlrd for .xls,
openpyxl for .xlsx) and compares it with the expected sheet.

usage: check_workbook.py WORKBOOK EXPECTED.json
EXPECTED: {"title": str, "headers": [str, ...] (columns B..), "rows": [[str, ...], ...],
           "widths": [number, ...] (columns B.., in characters)}
Prints one line per difference; exit status 0 when there is none.
"""
import json
import sys

PADDING = 5.0 / 7.0  # cell padding that both formats add to a column width
GREY = (191, 191, 191)
BLACK = (0, 0, 0)

problems = []


def expect(condition, message):
    if not condition:
        problems.append(message)
        if len(problems) > 20:
            report_and_exit()


def report_and_exit():
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


def letter(col):
    s = ""
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        s = chr(65 + rem) + s
    return s


def expected_grid(exp):
    n = len(exp["headers"]) + 1
    grid = [[exp["title"]] + [""] * (n - 1), [""] + exp["headers"]]
    grid += exp["rows"]
    return grid, n


class XlsSheet:
    def __init__(self, path):
        import xlrd
        self.book = xlrd.open_workbook(path, formatting_info=True)
        self.sheet = self.book.sheet_by_index(0)

    def size(self):
        return self.sheet.nrows, self.sheet.ncols

    def text(self, r, c):
        if r >= self.sheet.nrows or c >= self.sheet.ncols:
            return ""
        return self.sheet.cell_value(r, c)

    def merges(self):
        return sorted("%s%d:%s%d" % (letter(clo), rlo + 1, letter(chi - 1), rhi)
                      for rlo, rhi, clo, chi in self.sheet.merged_cells)

    def _xf(self, r, c):
        return self.book.xf_list[self.sheet.cell_xf_index(r, c)]

    def colour(self, index):
        return self.book.colour_map.get(index)

    def look(self, r, c):
        xf = self._xf(r, c)
        font = self.book.font_list[xf.font_index]
        b = xf.border
        sides = [(b.left_line_style, b.left_colour_index), (b.right_line_style, b.right_colour_index),
                 (b.top_line_style, b.top_colour_index), (b.bottom_line_style, b.bottom_colour_index)]
        bg = xf.background
        return {
            "bold": font.weight >= 700 and bool(font.bold),
            "fill": self.colour(bg.pattern_colour_index) if bg.fill_pattern == 1 else None,
            "hcentre": xf.alignment.hor_align == 2,
            "vcentre": xf.alignment.vert_align == 1,
            "wrap": bool(xf.alignment.text_wrapped),
            "thin_black_borders": all(style == 1 and self.colour(ci) == BLACK for style, ci in sides),
            "any_border": any(style != 0 for style, _ in sides),
        }

    def row_height(self, r):
        info = self.sheet.rowinfo_map.get(r)
        return info.height / 20.0 if info and info.has_default_height == 0 else None

    def column_width(self, c):
        info = self.sheet.colinfo_map.get(c)
        return info.width / 256.0 if info else None


class XlsxSheet:
    def __init__(self, path):
        import openpyxl
        self.book = openpyxl.load_workbook(path)
        self.sheet = self.book.worksheets[0]

    def size(self):
        return self.sheet.max_row, self.sheet.max_column

    def text(self, r, c):
        v = self.sheet.cell(row=r + 1, column=c + 1).value
        return "" if v is None else v

    def merges(self):
        return sorted(str(m) for m in self.sheet.merged_cells.ranges)

    @staticmethod
    def rgb(colour):
        if colour is None or colour.type != "rgb":
            return None
        h = colour.rgb[-6:]
        return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))

    def look(self, r, c):
        cell = self.sheet.cell(row=r + 1, column=c + 1)
        sides = [cell.border.left, cell.border.right, cell.border.top, cell.border.bottom]
        return {
            "bold": bool(cell.font.b),
            "fill": self.rgb(cell.fill.fgColor) if cell.fill.fill_type == "solid" else None,
            "hcentre": cell.alignment.horizontal == "center",
            "vcentre": cell.alignment.vertical == "center",
            "wrap": bool(cell.alignment.wrap_text),
            "thin_black_borders": all(s.style == "thin" and self.rgb(s.color) == BLACK for s in sides),
            "any_border": any(s.style is not None for s in sides),
        }

    def row_height(self, r):
        dim = self.sheet.row_dimensions.get(r + 1)
        return dim.height if dim is not None and dim.customHeight else None

    def column_width(self, c):
        dim = self.sheet.column_dimensions.get(letter(c))
        return dim.width if dim is not None and dim.customWidth else None


def check(sheet, exp):
    grid, n = expected_grid(exp)
    m2 = len(grid)
    rows, cols = sheet.size()
    expect((rows, cols) == (m2, n), "sheet size %s, expected %s" % ((rows, cols), (m2, n)))

    for r in range(m2):
        for c in range(n):
            got = sheet.text(r, c)
            expect(got == grid[r][c], "text %s%d: %r, expected %r" % (letter(c), r + 1, got, grid[r][c]))

    expect(sheet.merges() == ["A1:%s1" % letter(n - 1)], "merged ranges %s" % sheet.merges())

    title = sheet.look(0, 0)
    expect(title["wrap"] and title["hcentre"] and title["vcentre"], "A1 not wrapped and centred: %s" % title)
    expect(not title["any_border"] and not title["bold"], "A1 has border or bold: %s" % title)
    expect(sheet.row_height(0) == 40, "row 1 height %s" % sheet.row_height(0))

    for c in range(1, n):
        look = sheet.look(1, c)
        name = "%s2" % letter(c)
        expect(look["bold"], "%s not bold" % name)
        expect(look["fill"] == GREY, "%s fill %s" % (name, look["fill"]))
        expect(look["hcentre"] and look["vcentre"], "%s not centred" % name)

    for r in range(1, m2):
        expect(sheet.row_height(r) == 30, "row %d height %s" % (r + 1, sheet.row_height(r)))
        for c in range(n):
            look = sheet.look(r, c)
            name = "%s%d" % (letter(c), r + 1)
            expect(look["thin_black_borders"], "%s borders not thin black: %s" % (name, look))
            if r >= 2 or c == 0:
                expect(not look["bold"] and look["fill"] is None, "%s bold or filled: %s" % (name, look))

    expect(sheet.column_width(0) is None, "column A width set: %s" % sheet.column_width(0))
    for c, width in enumerate(exp["widths"], start=1):
        got = sheet.column_width(c)
        expect(got is not None and abs(got - (width + PADDING)) < 0.01,
               "column %s width %s, expected %s characters" % (letter(c), got, width))


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    with open(expected_path, encoding="utf-8") as f:
        exp = json.load(f)
    sheet = XlsxSheet(path) if path.lower().endswith(".xlsx") else XlsSheet(path)
    check(sheet, exp)
    report_and_exit()


if __name__ == "__main__":
    main()
