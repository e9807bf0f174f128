#!/bin/sh
# Writes the seeds of the animation file's fuzz target into corpus/DAVAnimationFile/: files
# of each kind as the image tests build them. Run from the top of the tree after building
# the tests:
#   tests/fuzz/corpus/make-DAVAnimationFile.sh build/test
set -e
KMW_WRITE_SEEDS=1 "$1/tests/test_image" --gtest_filter=DAVImageFileSeeds.SeedsAreTheCorpus
