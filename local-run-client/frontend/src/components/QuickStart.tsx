import { Lightbulb } from 'lucide-react';
import { spreadsheetPrograms } from '../platform';

interface Props {
  symbolMode: boolean;
  device: string;
}

export function QuickStart({ symbolMode, device }: Props) {
  return (
    <section className="quick-start">
      <h2>
        <Lightbulb size={16} />
        {symbolMode ? '录入符号' : '录入成绩'}快速开始
      </h2>
      <p>1. 打开含有姓名的电子表格（支持{spreadsheetPrograms()}），根据录入模式设置好参数，点击"开始录入"。</p>
      <p>{symbolMode ? `2. 对着${device}连续说出姓名即可。` : `2. 对着${device}说出：“张三95 李四81”`}</p>
    </section>
  );
}
