#!/usr/bin/env python3
"""Validates the tools' real JSON outputs against docs/schema/ with
python3-jsonschema's Draft202012Validator (no format checks), so that a field
renamed, added or dropped without its schema fails here.

  check_outputs.py SCHEMAS inspect MDLTOOL SAMPLE_FOLDER FILES_WRITER
  check_outputs.py SCHEMAS modhost MODHOST SAMPLE_FOLDER DLL [EMULATOR...]

Every output object must validate, name its schema in its first field, and
each case must show what it is there for (a refused file's problem, say), so
that a case cannot pass by showing nothing."""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

import jsonschema

SCHEMA_FILES = {
    "inspect": "inspect.schema.json",
    "run": "modhost-run.schema.json",
    "evolve": "modhost-evolve.schema.json",
}


def load_validators(folder):
    validators = {}
    for name, file in SCHEMA_FILES.items():
        schema = json.loads((folder / file).read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[name] = jsonschema.Draft202012Validator(schema)
    return validators


def patch_u32(path, offset, value):
    data = bytearray(path.read_bytes())
    data[offset : offset + 4] = value.to_bytes(4, "little")
    path.write_bytes(data)


def outputs(command):
    """The objects that COMMAND prints, one a line; it must exit 0."""
    done = subprocess.run(command, capture_output=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"exit {done.returncode}: {done.stderr.decode(errors='replace')}")
    lines = done.stdout.decode("utf-8").splitlines()
    if not lines:
        raise AssertionError("no output")
    return [json.loads(line) for line in lines]


def failures_of(validator, objects):
    found = []
    for number, each in enumerate(objects):
        first = next(iter(each), None)
        if first != "schema":
            found.append(f"object {number}: the first field is {first!r}, not 'schema'")
        for error in sorted(validator.iter_errors(each), key=lambda e: list(e.path)):
            found.append(f"object {number}: {error.json_path}: {error.message}")
    return found


def inspect_cases(scratch, mdltool, sample, files_writer):
    models = sample / "gd_PC"
    subprocess.run([files_writer, scratch], check=True)
    refused = scratch / "refused.sa2mdl"
    shutil.copy(models / "OzaPelliChao.sa2mdl", refused)
    patch_u32(refused, 0x128, 0x12C)  # the right node's sibling back to the root
    unterminated = scratch / "unterminated.sa2mdl"
    unterminated.write_bytes((models / "OzaPelliJewel.sa2mdl").read_bytes()[:-4])
    header_only = scratch / "header-only.sa2mdl"
    header_only.write_bytes((models / "OzaPelliJewel.sa2mdl").read_bytes()[:0x28])

    def effect(expected):
        return lambda objects: objects[0]["problem"]["effect"] == expected

    return [
        ("the sample mod's files", sorted(models.glob("*.sa2mdl")),
         lambda objects: len(objects) == 4 and all(o["problem"] is None for o in objects)),
        ("a mod folder", [sample], lambda objects: len(objects) == 4),
        ("rich files of each format", sorted(scratch.glob("rich-*.sa2mdl")),
         lambda objects: all(o["chunks"] and o["morphs"] for o in objects)),
        ("a refused file", [refused], effect("invisible")),
        ("a problem in the chunk list", [unterminated], effect("visible")),
        ("a file cut inside its header", [header_only], effect("invisible")),
        ("cut texts", [scratch / "long-texts.sa2mdl"],
         lambda objects: all(f"{field}_length" in objects[0]
                             for field in ("animations", "morphs", "author", "tool", "description"))
         and "name_length" in objects[0]["labels"][0]),
        ("a missing file", [scratch / "missing.sa2mdl"],
         lambda objects: objects[0]["problem"]["offset"] is None),
    ], lambda files: [mdltool, "inspect", "--json", *files]


def modhost_cases(scratch, modhost, sample, dll, emulator):
    broken = scratch / "broken-mod"
    shutil.copytree(sample, broken)
    (broken / "gd_PC" / "OzaTorvikShoes.sa2mdl").unlink()
    patch_u32(broken / "gd_PC" / "OzaPelliJewel.sa2mdl", 0xC4, 0x4000)  # outside the block

    def problems(objects, key):
        if key == "files":
            return [f["this_project_reader"]["problem"] for f in objects[0]["files"]]
        return [r["problem"] for r in objects[0]["readers"]]

    def has_problems(key):
        return lambda objects: sum(p is not None for p in problems(objects, key)) == 2

    def calls(objects):
        return {call["entry"] for call in objects[0]["calls"]}

    every_entry = {"AddChaoType", "RegisterTextureList", "RegisterAccessory", "AccessoryFollowUp"}
    run, evolve, with_dll = ["run", "--json"], ["evolve", "--json"], f"--dll={dll}"
    cases = [
        ("run on the sample mod", run + [sample], lambda objects: calls(objects) == every_entry),
        ("run on missing and broken files", run + [broken], has_problems("readers")),
        ("run --no-extension", run + ["--no-extension", sample],
         lambda objects: objects[0]["extension"] == "absent" and not objects[0]["calls"]),
        ("run --no-export", run + ["--no-export", sample],
         lambda objects: objects[0]["extension"] == "no-export"),
        ("run --dll", run + [with_dll, sample], lambda objects: calls(objects) == every_entry),
        ("run --dll on missing and broken files", run + [with_dll, broken], has_problems("files")),
        ("evolve", evolve + [sample], lambda objects: len(objects[0]) == 3),
        ("evolve with settings", evolve + [sample, "32=10", "33=9", "b0=1", "82=81", "8e=2"],
         lambda objects: any(v["answer"] == 1 for k, v in objects[0].items() if k != "schema")),
        ("evolve --null-link=34", evolve + ["--null-link=34", sample], lambda objects: True),
        ("evolve --null-link=5c", evolve + ["--null-link=5c", sample], lambda objects: True),
        ("evolve --dll", evolve + [with_dll, sample], lambda objects: len(objects[0]) == 3),
        ("evolve --dll --null-link=5c", evolve + [with_dll, "--null-link=5c", sample],
         lambda objects: True),
    ]
    return cases, lambda arguments: [*emulator, modhost, *arguments]


def main(argv):
    if len(argv) < 6 or argv[2] not in ("inspect", "modhost"):
        print(__doc__, file=sys.stderr)
        return 2
    validators = load_validators(pathlib.Path(argv[1]))
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="oza-schema-") as folder:
        scratch = pathlib.Path(folder)
        if argv[2] == "inspect":
            cases, command = inspect_cases(scratch, argv[3], pathlib.Path(argv[4]), argv[5])
        else:
            cases, command = modhost_cases(scratch, argv[3], pathlib.Path(argv[4]), argv[5],
                                              argv[6:])
        for name, arguments, shows in cases:
            kind = "inspect" if argv[2] == "inspect" else arguments[0]
            try:
                objects = outputs(command(arguments))
                found = failures_of(validators[kind], objects)
                if not found and not shows(objects):
                    found = ["the output does not show what the case is for: " + json.dumps(objects)[:300]]
            except (AssertionError, ValueError, KeyError, IndexError, TypeError) as error:
                found = [f"{type(error).__name__}: {error}"]
            if found:
                failed += 1
                print(f"FAIL {name}:")
                for line in found:
                    print("  " + line)
            else:
                passed += 1
                print(f"ok   {name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
