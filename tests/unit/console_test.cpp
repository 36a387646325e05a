#include "front_end/console.h"

#include <gtest/gtest.h>

namespace zorbex {
namespace {

TEST(YesNoAnswer, ExactWordsDecide) {
    struct answer_case {
        const char* line;  // as read, line end included
        int32_t def_ans;
        int32_t code;
    };
    const answer_case cases[] = {
        {"\n", ANSWER_YES, ANSWER_YES},
        {"\n", ANSWER_NO, ANSWER_NO},
        {"y\n", ANSWER_NO, ANSWER_YES},
        {"yes\n", ANSWER_NO, ANSWER_YES},
        {"Y\n", ANSWER_NO, ANSWER_YES},
        {"Yes\n", ANSWER_NO, ANSWER_YES},
        {"YES\n", ANSWER_NO, ANSWER_YES},
        {"yEs\n", ANSWER_YES, ANSWER_NO},
        {" y\n", ANSWER_YES, ANSWER_NO},
        {"yes \n", ANSWER_YES, ANSWER_NO},
        {"y\r\n", ANSWER_YES, ANSWER_NO},
        {"n\n", ANSWER_YES, ANSWER_NO},
        {"No\n", ANSWER_YES, ANSWER_NO},
        {"q\n", ANSWER_YES, ANSWER_QUIT},
        {"Q\n", ANSWER_YES, ANSWER_QUIT},
        {"quit\n", ANSWER_YES, ANSWER_QUIT},
        {"Quit\n", ANSWER_YES, ANSWER_QUIT},
        {"QUIT\n", ANSWER_YES, ANSWER_QUIT},
        {"qUit\n", ANSWER_YES, ANSWER_NO},
        {"c\n", ANSWER_YES, ANSWER_C},
        {"C\n", ANSWER_NO, ANSWER_C},
        // At the very end of input, without a line end, the answer is judged
        // as it stands: one letter is that letter, not Enter.
        {"y", ANSWER_NO, ANSWER_YES},
        {"n", ANSWER_YES, ANSWER_NO},
        {"q", ANSWER_YES, ANSWER_QUIT},
        {"C", ANSWER_NO, ANSWER_C},
        {"x", ANSWER_YES, ANSWER_NO},
        {"yes", ANSWER_NO, ANSWER_YES},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(judge_answer(c.line, c.def_ans), c.code);
    }
}

}  // namespace
}  // namespace zorbex
