#!/bin/sh
# Writes the seeds of the image decoder's fuzz target into corpus/HKOMADecoder/: picture
# records followed by pictures the encoder coded, as the codec tests make them. Run from
# the top of the tree after building the tests:
#   tests/fuzz/corpus/make-HKOMADecoder.sh build/test
set -e
KMW_WRITE_SEEDS=1 "$1/tests/test_codec" --gtest_filter=HKOMADecoderDamage.SeedsAreTheCorpus
