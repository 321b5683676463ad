#!/usr/bin/python3
"""Writes the interface's Arabic font with its marks precomposed.

WebKitGTK 2.50 (Skia) draws the glyphs of a run at the run's baseline: the
vertical offsets that the font's mark positioning gives the vowel and
tanween marks are dropped, and a run whose first glyph (the visually
leftmost, in right-to-left text the end of a word) is a positioned mark is
drawn as a whole at that mark's offset. A word ending in tanween ("جارٍ",
"شيئاً") was drawn a line low or raised, and a kasra above its letter.

This tool takes the Arabic subset of the web font and adds, for every
letter of the Arabic alphabet (in each of its joining forms) and every
ligature of letters (lam-alef among them), and every vowel, tanween, shadda
and sukun mark that the font's mark-to-base or mark-to-ligature positioning
joins to it (the font itself first makes a shadda with a vowel one mark
glyph), one composite glyph drawing the letter with the mark already in
place, and a ligature lookup under the feature 'mset' (mark positioning
by substitution, applied after the joining forms and contextual
alternates) that replaces the letter and its mark with it. The composites need no
vertical offset, so every engine draws them alike. The modified font is
renamed (the original's licence reserves its name).

Usage: precompose_marks.py INPUT.woff2 OUTPUT.woff2 FAMILY
Needs python3-fonttools and python3-brotli (Debian).
"""
import re
import sys

from fontTools.otlLib.builder import buildLigatureSubstSubtable
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables import otTables as ot
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

USE_MY_METRICS = 0x0200
# The letters U+0621 to U+064A with the tatweel, their presentation forms and
# the font's ligatures of them,
# under the font's glyph names (a suffix names an alternate or joining form).
LETTER = re.compile(r"^uni(06(2[1-9A-F]|3[0-9A]|4[0-9A])|FB[5-9A-F][0-9A-F]|F[CD][0-9A-F]{2}|FE[89A-F][0-9A-F])(\..+)?$")
# The marks U+064B to U+0652 and U+0670, and the font's own glyphs of a
# shadda, hamza or subscript hamza with a vowel.
MARKS = {0x064B, 0x064C, 0x064D, 0x064E, 0x064F, 0x0650, 0x0651, 0x0652, 0x0670}
COMBINED_MARK = re.compile(r"^uni065[145]06[45][0-9A-F](\..+)?$")


def subtables(lookup):
    for table in lookup.SubTable:
        yield table.ExtSubTable if lookup.LookupType == 9 else table


def lookup_type(lookup):
    return lookup.SubTable[0].ExtensionLookupType if lookup.LookupType == 9 else lookup.LookupType


def feature_lookups(table, tag):
    indices = set()
    for record in table.FeatureList.FeatureRecord:
        if record.FeatureTag == tag:
            indices.update(record.Feature.LookupListIndex)
    return [table.LookupList.Lookup[i] for i in sorted(indices)]


def mark_to_base(gpos):
    """{(base, mark): (dx, dy)} from the 'mark' feature's mark-to-base
    subtables (the first subtable that joins a pair wins, as in shaping)."""
    offsets = {}
    for lookup in feature_lookups(gpos, "mark"):
        if lookup_type(lookup) != 4:
            continue
        for table in subtables(lookup):
            marks = table.MarkCoverage.glyphs
            bases = table.BaseCoverage.glyphs
            for base_index, base in enumerate(bases):
                anchors = table.BaseArray.BaseRecord[base_index].BaseAnchor
                for mark_index, mark in enumerate(marks):
                    record = table.MarkArray.MarkRecord[mark_index]
                    anchor = anchors[record.Class]
                    if anchor is None or (base, mark) in offsets:
                        continue
                    offsets[(base, mark)] = (anchor.XCoordinate - record.MarkAnchor.XCoordinate,
                                             anchor.YCoordinate - record.MarkAnchor.YCoordinate)
    return offsets


def mark_to_ligature(gpos):
    """{(ligature, mark): (dx, dy)} from the 'mark' feature's
    mark-to-ligature subtables, at the mark's anchor on the ligature's last
    component that has one: a mark written after the ligature's letters
    attaches there ("لاً"); one written between them ("لًا") is drawn there
    too, since the substitution that replaces the pair cannot tell the
    component (the shift is a letter's width at most, the mark stays on the
    ligature)."""
    offsets = {}
    for lookup in feature_lookups(gpos, "mark"):
        if lookup_type(lookup) != 5:
            continue
        for table in subtables(lookup):
            marks = table.MarkCoverage.glyphs
            for ligature_index, ligature in enumerate(table.LigatureCoverage.glyphs):
                components = table.LigatureArray.LigatureAttach[ligature_index].ComponentRecord
                for mark_index, mark in enumerate(marks):
                    record = table.MarkArray.MarkRecord[mark_index]
                    anchors = [component.LigatureAnchor[record.Class] for component in components]
                    anchor = next((a for a in reversed(anchors) if a is not None), None)
                    if anchor is None or (ligature, mark) in offsets:
                        continue
                    offsets[(ligature, mark)] = (anchor.XCoordinate - record.MarkAnchor.XCoordinate,
                                                 anchor.YCoordinate - record.MarkAnchor.YCoordinate)
    return offsets


def composite(parts):
    glyph = Glyph()
    glyph.numberOfContours = -1
    glyph.components = []
    for index, (name, x, y) in enumerate(parts):
        component = GlyphComponent()
        component.glyphName = name
        component.x, component.y = x, y
        component.flags = USE_MY_METRICS if index == 0 else 0
        glyph.components.append(component)
    return glyph


def rename(font, family):
    postscript = family.replace(" ", "")
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 16):
            names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID in (3, 4):
            style = record.toUnicode().split(" ")[-1]
            names.setName(f"{family} {style}", record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            style = record.toUnicode().split("-")[-1]
            names.setName(f"{postscript}-{style}", record.nameID, record.platformID, record.platEncID, record.langID)


def main(source, target, family):
    font = TTFont(source)
    gpos = font["GPOS"].table
    gsub = font["GSUB"].table
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    classes = font["GDEF"].table.GlyphClassDef.classDefs if "GDEF" in font else None
    cmap = font.getBestCmap()
    marks = {cmap[code] for code in MARKS if code in cmap}
    def vowel(mark):
        return mark in marks or COMBINED_MARK.match(mark) is not None

    bases = {pair: offset for pair, offset in mark_to_base(gpos).items() if LETTER.match(pair[0]) and vowel(pair[1])}
    # The ligatures of letters (lam-alef first among them) carry their marks
    # through the ligature positioning instead.
    for pair, offset in mark_to_ligature(gpos).items():
        if vowel(pair[1]) and pair not in bases:
            bases[pair] = offset

    order = list(font.getGlyphOrder())
    ligatures = {}
    made = 0

    def add(name, parts, sequence):
        nonlocal made
        glyph = composite(parts)
        glyf.glyphs[name] = glyph
        order.append(name)
        glyph.recalcBounds(glyf)
        hmtx.metrics[name] = (hmtx.metrics[parts[0][0]][0], getattr(glyph, "xMin", 0))
        if classes is not None:
            classes[name] = 1
        ligatures[sequence] = name
        made += 1

    for (base, mark), (dx, dy) in sorted(bases.items()):
        add(f"{base}_{mark}.pc", [(base, 0, 0), (mark, dx, dy)], (base, mark))

    font.setGlyphOrder(order)
    glyf.glyphOrder = order
    font["maxp"].numGlyphs = len(order)
    if "post" in font and font["post"].formatType == 2.0:
        font["post"].extraNames = []
        font["post"].mapping = {}

    lookup = ot.Lookup()
    lookup.LookupType = 4
    lookup.LookupFlag = 0
    lookup.SubTable = [buildLigatureSubstSubtable({sequence: name for sequence, name in ligatures.items()})]
    lookup.SubTableCount = 1
    gsub.LookupList.Lookup.append(lookup)
    gsub.LookupList.LookupCount = len(gsub.LookupList.Lookup)
    feature = ot.Feature()
    feature.FeatureParams = None
    feature.LookupListIndex = [gsub.LookupList.LookupCount - 1]
    feature.LookupCount = 1
    record = ot.FeatureRecord()
    record.FeatureTag = "mset"
    record.Feature = feature
    gsub.FeatureList.FeatureRecord.append(record)
    gsub.FeatureList.FeatureCount = len(gsub.FeatureList.FeatureRecord)
    feature_index = gsub.FeatureList.FeatureCount - 1
    for script in gsub.ScriptList.ScriptRecord:
        systems = [script.Script.DefaultLangSys] + [system.LangSys for system in script.Script.LangSysRecord]
        for system in systems:
            if system is not None:
                system.FeatureIndex.append(feature_index)
                system.FeatureCount = len(system.FeatureIndex)
    # Feature records must stay in tag order: sort them and renumber.
    records = gsub.FeatureList.FeatureRecord
    ordered = sorted(range(len(records)), key=lambda i: records[i].FeatureTag)
    renumber = {old: new for new, old in enumerate(ordered)}
    gsub.FeatureList.FeatureRecord = [records[i] for i in ordered]
    for script in gsub.ScriptList.ScriptRecord:
        systems = [script.Script.DefaultLangSys] + [system.LangSys for system in script.Script.LangSysRecord]
        for system in systems:
            if system is not None:
                system.FeatureIndex = sorted(renumber[i] for i in system.FeatureIndex)

    rename(font, family)
    font.flavor = "woff2"
    font.save(target)
    print(f"{target}: {made} precomposed glyphs, {len(order)} in all")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
