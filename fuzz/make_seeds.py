#!/usr/bin/env python3
"""Writes the starting inputs of each fuzz target into <folder>/<target>/:
documents of the project itself, a few small hand-made ones, and ZIP archives
laid out the way uploads are. Usage: make_seeds.py <folder>"""
import io
import pathlib
import sys
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent


def write(folder, name, data):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, content in entries:
            z.writestr(name, content)
    return buf.getvalue()


def fields(*parts):
    # FuzzedDataProvider's random-length strings end at a backslash followed
    # by another character.
    return b"\\ ".join(p if isinstance(p, bytes) else p.encode() for p in parts)


def main(out):
    out = pathlib.Path(out)
    yaml_dir = out / "yaml_reader"
    for path in list((ROOT / "examples").glob("*.yaml")) + [ROOT / "data/table-list-template-basic.yaml",
                                                            ROOT / "tests/dbmoto/fixtures/template.yaml"]:
        write(yaml_dir, path.name, path.read_bytes())
    write(yaml_dir, "anchors.yaml", "base: &b {a: 1, b: [x, y]}\nuse:\n  <<: *b\n  c: *b\nlist: [*b, *b]\n")
    write(yaml_dir, "scalars.yaml", "a: 017\nb: 08\nc: 1e20\nd: 1.0e+20\ne: 12:30:45\nf: 1_000\n"
                                    "g: yes\nh: ~\ni: '\u00e9 \U0001F600'\nj: \"tab\\there\"\nk: |\n  two\n  lines\n")

    json_dir = out / "json_requests"
    write(json_dir, "run.json", fields("true", '{"pipelineId":"p","sourceSchema":"s","targetSchema":"t",'
                                              '"yamlFileId":"f","chunkSize":50,"skipErrors":false}'))
    write(json_dir, "login.json", fields("1", '{"base_url":"http://h","username":"u","password":"p",'
                                              '"useSsl":"true","createTables":0}'))
    write(json_dir, "nested.json", fields("x", "[" * 40 + "]" * 40))

    form_dir = out / "upload_form"
    write(form_dir, "yaml.bin", fields("/api/upload", "5", "tables.yaml", "a: 1\n"))
    write(form_dir, "zip.bin", fields("/api/upload", "100", "pkg.ZIP",
                                      zip_bytes([("cfg/t.yaml", "a: 1\n"), ("udf-1/F.java", "class F {}")])))
    write(form_dir, "txt.bin", fields("/api/import/x", " 12 ", "notes.txt", "hello"))

    zip_dir = out / "zip_extract"
    write(zip_dir, "plain.zip", zip_bytes([("cfg/tables-list.yaml", "a: 1\n"), ("backup_sales.yaml", "b: 2\n"),
                                           ("udf-7/Rules.java", "class Rules {}"), ("docs/readme.txt", "x")]))
    write(zip_dir, "stored.zip", zip_bytes([("t.yml", "a: 1\n"), ("lib/udf-2/x.py", "print(1)\n")],
                                           zipfile.ZIP_STORED))
    write(zip_dir, "odd.zip", zip_bytes([("__MACOSX/t.yaml", "x"), ("dir/._t.yaml", "x"), ("../udf-1/E.java", "x"),
                                         ("agents-config.yaml", "x"), ("folder/", ""), ("z.yaml", "\0" * 40000)]))

    xml_dir = out / "xml_cleaning"
    for path in (ROOT / "tests/dbmoto/fixtures").glob("*.xml"):
        write(xml_dir, path.name, path.read_bytes()[:8000])
    write(xml_dir, "refs.xml", '<?xml version="1.0" encoding="latin-1"?><r>&#x1F;&#0;&#65;&#x41;&#X1F;&#1114112;'
                               '&#xD800;&#9;\x01\x7f</r>')
    write(xml_dir, "utf16.xml", "\ufeff<?xml version='1.0' encoding='utf-16'?><r>\u00e9</r>".encode("utf-16-le"))


if __name__ == "__main__":
    main(sys.argv[1])
