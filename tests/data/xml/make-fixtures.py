#!/usr/bin/python3
# Writes one description in each byte encoding with Python's ElementTree, and the tree a
# reader must give for them (description.tree): one node a line, indented by depth;
# "E tag", "A name=value", "T text", "C comment"; line feeds and tabs as \n and \t.
# Run in this folder: /usr/bin/python3 make-fixtures.py
import xml.etree.ElementTree as ET

root = ET.Element("skin", {"name": "立体画像", "version": "2", "a.b": "x<y & \"z\""})
root.text = "設定の表示"
window = ET.SubElement(root, "window", {"x": "0A0000000H", "release-date": "2007-04-01"})
window.text = "ドラッグしてください。"
ET.SubElement(window, "button", {"caption": "閉じる", "note": "line\nbreak\ttab"})
window[0].tail = "後の文"
root.append(ET.Comment(" 右目 "))
ET.SubElement(root, "empty")
face = ET.SubElement(root, "face")
face.text = "A&B <C> 😀 ｶﾅ"
face.tail = "末尾"

def escape(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")

def dump(element, depth, out):
    pad = " " * depth
    if element.tag is ET.Comment:
        out.append(pad + "C !--" + escape(element.text) + "-->")
        return
    out.append(pad + "E " + element.tag)
    for name in sorted(element.attrib):
        out.append(pad + " A " + name + "=" + escape(element.attrib[name]))
    if element.text:
        out.append(pad + " T " + escape(element.text))
    for child in element:
        dump(child, depth + 1, out)
        if child.tail:
            out.append(pad + " T " + escape(child.tail))

lines = []
dump(root, 0, lines)
with open("description.tree", "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
for encoding in ("utf-8", "shift_jis", "euc-jp", "iso-2022-jp"):
    ET.ElementTree(root).write("description." + encoding + ".xml", encoding=encoding,
                               xml_declaration=True)
